#pragma once
// The face of the driver object that the objects with threads of their own
// hold: video and audio channels and everything inside them (RTSP client,
// receivers, parsers), talk-back, digital I/O and PTZ. A channel whose thread overstays
// its stop limit is given up on and lives on after the host closed it, maybe
// after the host destroyed the driver object; that thread must reach neither
// the freed driver nor the host's log sink and frame factory, which the host
// may free once Close returned. The link answers the device record and the
// driver's fixed values from its own copy (they are set in Open, before any
// channel exists), forwards log lines, the frame factory and the custom
// parameters while attached, and answers none once detached. The frame
// factory it hands out is its own stand-in, so that a thread that fetched it
// just before the detach does not reach the host's factory after it.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/device_info.h"
#include "base/idriver.h"
#include "fennocap/host_frames.h"

namespace norvane {

class CDriverLink : public IDriver, public std::enable_shared_from_this<CDriverLink> {
public:
    explicit CDriverLink(IDriver& driver);
    CDriverLink(const CDriverLink&) = delete;
    CDriverLink& operator=(const CDriverLink&) = delete;

    // Takes the device record and fixed values afresh: for links made during
    // Open, before the driver had read them all. Only while no thread of the
    // link's holder runs yet.
    void Refresh(IDriver& driver);

    // From now on nothing reaches the driver; waits up to `milliseconds` for
    // a call already forwarded (a log line inside the host's sink).
    void Detach(uint32_t milliseconds);

    // IDebugMessage
    void GetDeviceName(std::string& name) override { name = deviceName_; }
    void Log(uint32_t level, const char* format, ...) override FENNOCAP_PRINTF_FORMAT(3, 4);

    // IDriver
    void GetDriverName(std::string& name) override { name = driverName_; }
    void GetModulePath(std::string& path) override { path = modulePath_; }
    DEVICE_INFO& GetDeviceInfo() override { return device_; }
    std::pair<uint32_t, uint32_t> GetHostValues() override { return hostValues_; }
    ipcapture::IHostFrameFactory* GetFrameFactory() override;
    uint32_t GetChannel() override { return channel_; }
    uint32_t GetDefaultCodec() override { return defaultCodec_; }
    uint32_t GetChannelCount() override { return channelCount_; }
    void GetCustomParameter(std::string& value, uint32_t index) override;
    int32_t GetCustomParameterInt(uint32_t index) override;
    std::shared_ptr<IDriver> Share() override { return shared_from_this(); }

private:
    class Call;
    class FrameFactory : public ipcapture::IHostFrameFactory {
    public:
        explicit FrameFactory(CDriverLink& link) : link_(link) {}
        uint32_t GetVersion() const override;
        ipcapture::IHostVideoFrame* CreateVideoFrame(uint32_t codecTag, uint32_t bytes,
                                                     const char* sourceName) override;
        ipcapture::IHostFrame* CreateAudioFrame(uint32_t codecTag, uint32_t bytes, const char* sourceName) override;
        // After the detach a frame is not given back: the host may have freed
        // its factory, and one frame left to the host is the lesser harm.
        void ReleaseFrame(ipcapture::IHostFrame* frame) override;
        void ReleaseVideoFrame(ipcapture::IHostVideoFrame* frame) override;

    private:
        CDriverLink& link_;
    };

    // The driver while attached, counted as a call under way; none after.
    IDriver* Enter();
    void Leave();

    std::mutex mutex_;
    std::condition_variable idle_;
    IDriver* driver_;  // guarded by mutex_
    int callsUnderWay_ = 0;
    FrameFactory frameFactory_{*this};

    DEVICE_INFO device_;
    std::string deviceName_;
    std::string driverName_;
    std::string modulePath_;
    std::pair<uint32_t, uint32_t> hostValues_;
    uint32_t channel_ = 0;
    uint32_t defaultCodec_ = 0;
    uint32_t channelCount_ = 0;
};

}  // namespace norvane
