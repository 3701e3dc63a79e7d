#pragma once

// Digital I/O of this device family: inputs read from the DIDO.DI group,
// outputs switched through DIDO.DO updates, each thread with its own HTTP
// sender so that a slow output request never delays input polling.

#include <atomic>
#include <cstdint>

#include "control/http_sender.h"
#include "io/io_base.h"

namespace norvane {

class CToviDigitalIO : public CIOBase {
public:
    explicit CToviDigitalIO(IDriver* driver);
    ~CToviDigitalIO() override;

protected:
    bool SetDeviceOutput(uint32_t output, uint32_t state) override;
    bool PollInputs(uint32_t inputCount) override;
    void OnDisconnect() override;
    void AbortRequests() override;

private:
    Web::CHttpSender inputSender_;
    Web::CHttpSender outputSender_;
    std::atomic<bool> deviceConnected_{false};
};

}  // namespace norvane
