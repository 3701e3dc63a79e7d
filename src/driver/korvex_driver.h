/*
 * CKorvexDriver combines the generic capture driver base with audio channel creation. The host
 * calls InitDevice before creating channels and UninitDevice before destruction. The creators
 * return raw objects or null; CIPVideoCapture takes ownership of video channels in shared_ptr and
 * of the edge storage handler in unique_ptr.
 */
#pragma once
// The concrete driver of this device family: what the exported factories
// create.

#include "driver/capture_driver.h"

namespace norvane {

// Reported by GetDriverName and used as the key for reading this driver's stored settings.
inline constexpr const char* kDriverName = "Fennocap";

class CKorvexDriver : public CIPCaptureDriver, public IAudioChannelCreator {
public:
    CKorvexDriver() = default;
    ~CKorvexDriver() override;

    bool InitDevice(ipcapture::IDeviceParameters* deviceParams) override;
    void UninitDevice() override;
    bool CreatePTZHandler() override;
    bool CreateDigitalIO() override;

    void GetDriverName(std::string& name) override { name = kDriverName; }

    // IVideoChannelCreator
    ICameraChannel* CreateVideoChannel(uint32_t channelIndex, ipcapture::IVideoCaptureSink* sink,
                                       const STREAM_SETTINGS* streamParams) override;
    // Returns none for every call.
    ICameraChannel* CreateAuxChannel(uint32_t channelIndex, ipcapture::IVideoCaptureSink* sink) override;
    IEdgeStorageHandler* CreateEdgeStorageHandler() override;

    // IAudioChannelCreator
    IAudioInputChannel* CreateAudioInputChannel(uint32_t channelId, uint32_t deviceInput,
                                                ipcapture::IAudioCaptureSink* sink, uint32_t hostValue) override;
    IAudioOutputChannel* CreateAudioOutputChannel(uint32_t channelId, uint32_t deviceOutput,
                                                  ipcapture::IAudioSendSink* sink,
                                                  ipcapture::IAudioFormatList* formats) override;

    // False until InitDevice has copied the flag from the driver settings.
    bool EdgeStorageEnabled() const { return edgeStorageEnabled_; }

private:
    bool CreateAudioObjects(ipcapture::IDeviceParameters* deviceParams);
    ICameraChannel* BuildVideoChannel(uint32_t channelIndex, ipcapture::IVideoCaptureSink* sink,
                                      const STREAM_SETTINGS* streamParams);
    // The current streaming mode (0, 1 or 2 select the video channel kind), read anew each time.
    uint32_t StreamingMode();
};

}  // namespace norvane
