#pragma once
// The driver object: one per device. It reads the host's description of the
// device, owns the host-facing capture objects and is the IDriver face every
// component reaches the device record, log sink and frame factory through.

#include <cstdarg>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/device_info.h"
#include "base/idriver.h"
#include "base/logging.h"
#include "driver/driver_link.h"
#include "driver/video_capture.h"
#include "fennocap/audio.h"
#include "fennocap/capture_driver.h"
#include "fennocap/io_api.h"
#include "fennocap/ptz.h"

namespace norvane {

// More driver parameters than this are not read: a host that never answers
// none must not keep Open looping.
inline constexpr uint32_t kMaxDriverParameters = 1000;

class CIPCaptureDriver : public ipcapture::IIPCaptureDriverEx5, public IDriver, public IVideoChannelCreator {
public:
    CIPCaptureDriver();
    ~CIPCaptureDriver() override;
    CIPCaptureDriver(const CIPCaptureDriver&) = delete;
    CIPCaptureDriver& operator=(const CIPCaptureDriver&) = delete;

    // IIPCaptureDriverEx5
    bool Open(ipcapture::IHostLogSink* logSink, ipcapture::IHostFrameFactory* frameFactory,
              ipcapture::IDeviceParameters* deviceParams) override;
    void Close() override;
    ipcapture::IIPVideoCapture* GetVideoCapture() override { return videoCapture_.get(); }
    ipcapture::ICaptureIOApi* GetIOApi() override { return digitalIO_.get(); }
    void* GetReservedEx1() override { return nullptr; }
    ipcapture::IIPPTZDriver* GetPTZApi() override { return ptzHandler_.get(); }
    void* GetReservedEx2() override { return nullptr; }
    ipcapture::IIPVideoCaptureEx* GetVideoCaptureEx() override { return videoCapture_.get(); }
    ipcapture::IIPPTZDriverEx* GetPTZApiEx() override { return ptzHandler_.get(); }
    ipcapture::IIPAudioCapture2* GetAudioCapture() override { return audioCapture_.get(); }
    ipcapture::IIPAudioSender* GetAudioSender() override { return audioSender_.get(); }
    ipcapture::IIPVideoCaptureEx2* GetVideoCaptureEx2() override { return videoCapture_.get(); }

    // Device-family steps of Open and Close.
    virtual bool InitDevice(ipcapture::IDeviceParameters* deviceParams) = 0;
    virtual void UninitDevice() {}
    virtual bool CreatePTZHandler() = 0;
    virtual bool CreateDigitalIO() = 0;
    virtual void LogDriverOpened(const std::string& firmware);

    // IDriver
    void GetDeviceName(std::string& name) override;
    void Log(uint32_t level, const char* format, ...) override FENNOCAP_PRINTF_FORMAT(3, 4);
    void GetModulePath(std::string& path) override { path = modulePath_; }
    DEVICE_INFO& GetDeviceInfo() override { return device_; }
    std::pair<uint32_t, uint32_t> GetHostValues() override { return {hostValue5_, hostValue6_}; }
    ipcapture::IHostFrameFactory* GetFrameFactory() override { return frameFactory_; }
    uint32_t GetChannel() override { return channel_; }
    uint32_t GetDefaultCodec() override { return defaultCodec_; }
    uint32_t GetChannelCount() override { return channelCount_; }
    void GetCustomParameter(std::string& value, uint32_t index) override;
    int32_t GetCustomParameterInt(uint32_t index) override;

    const HostVersion& GetHostVersion() const { return hostVersion_; }
    size_t CustomParameterCount() const { return customParams_.size(); }

protected:
    std::string DriverName();
    // The face of this driver an object with threads of its own (video and
    // audio channels, talk-back, digital I/O, PTZ) is built with: it outlives
    // the driver if such a thread does, and is cut off in Close.
    std::shared_ptr<CDriverLink> NewChannelLink();

    ipcapture::IHostLogSink* logSink_ = nullptr;
    ipcapture::IHostFrameFactory* frameFactory_ = nullptr;
    std::map<uint32_t, std::string> customParams_;
    HostVersion hostVersion_{};
    // The host asked for level-4 lines (fennocap/debug_log.h).
    bool debugLog_ = false;
    std::string modulePath_;
    DEVICE_INFO device_;
    uint32_t hostValue5_ = 0;
    uint32_t hostValue6_ = 0;
    uint32_t channelCount_ = 0;
    uint32_t defaultCodec_ = 0;
    uint32_t channel_ = 0;
    std::shared_ptr<ipcapture::ICaptureIOApi> digitalIO_;
    std::unique_ptr<CIPVideoCapture> videoCapture_;
    std::shared_ptr<ipcapture::IIPPTZDriverEx> ptzHandler_;
    bool edgeStorageEnabled_ = false;
    std::unique_ptr<ipcapture::IIPAudioCapture2> audioCapture_;
    std::unique_ptr<ipcapture::IIPAudioSender> audioSender_;

private:
    bool ReadDeviceParameters(ipcapture::IDeviceParameters* deviceParams);
    void DestroyCaptureObjects();
    // The I/O and PTZ objects are made in Open before InitDevice has set the
    // device record up; their links take it afresh once Open succeeded.
    void RefreshChannelLinks();
    void DetachChannelLinks();

    std::mutex linksLock_;  // host threads open channels at once
    std::vector<std::weak_ptr<CDriverLink>> channelLinks_;
};

}  // namespace norvane
