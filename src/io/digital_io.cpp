/*
 * Drives the device's digital I/O over HTTP. PollInputs reads all input states in one request and
 * reports each to CIOBase, and SetDeviceOutput sends one output switch; each has its own sender.
 */
#include "io/digital_io.h"

#include <string>
#include <string_view>
#include <vector>

#include "base/device_info.h"
#include "io/input_states.h"

namespace norvane {

CToviDigitalIO::CToviDigitalIO(IDriver* driver)
    : CIOBase(driver), inputSender_(driver->GetDeviceInfo()), outputSender_(driver->GetDeviceInfo()) {}

CToviDigitalIO::~CToviDigitalIO() {
    // The threads call into this class; they end before its senders go.
    StopThreads();
}

// Succeeds on 204, or on 200 when OutputSwitchAccepted accepts the body. A state with no switch
// path is refused without a request.
bool CToviDigitalIO::SetDeviceOutput(uint32_t output, uint32_t state) {
    if (OutputThreadStopping()) {
        return false;
    }
    const std::string path = OutputSwitchPath(output, state);
    if (path.empty()) {
        return false;
    }
    if (!Web::HttpGet(outputSender_, path)) {
        outputSender_.CloseRequest();
        return false;
    }
    std::vector<uint8_t> body;
    const uint32_t status = outputSender_.StatusCode();
    if (status == 200) {
        outputSender_.ReadResponse(body);
    }
    outputSender_.CloseRequest();
    return status == 204 || (status == 200 && OutputSwitchAccepted(std::string_view(
                                                  reinterpret_cast<const char*>(body.data()), body.size())));
}

bool CToviDigitalIO::PollInputs(uint32_t inputCount) {
    if (InputThreadStopping()) {
        // While stopping, returns the last known connection state without a request.
        return deviceConnected_.load();
    }
    std::string reply;
    if (!Web::HttpGetText(inputSender_, InputListPath(Driver()->GetDeviceInfo().recursiveList), reply)) {
        inputSender_.CloseRequest();
        // A non-zero status means the device answered and stays connected. After a good poll, the
        // first failure still returns true through wasConnected, so the loss is reported on the
        // second failed poll in a row.
        const bool wasConnected = deviceConnected_.exchange(inputSender_.StatusCode() > 0);
        return deviceConnected_.load() || wasConnected;
    }
    inputSender_.CloseRequest();
    const std::vector<uint32_t> states = ParseInputStates(reply, inputCount);
    for (uint32_t input = 0; input < states.size(); ++input) {
        ReportInput(input, states[input]);
    }
    deviceConnected_.store(true);
    return true;
}

void CToviDigitalIO::OnDisconnect() {
    deviceConnected_.store(false);
}

void CToviDigitalIO::AbortRequests() {
    inputSender_.CloseRequest();
    outputSender_.CloseRequest();
}

}  // namespace norvane
