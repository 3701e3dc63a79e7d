#pragma once

// What detection learned about a device (CBaseCameraProperties) and the
// detection itself for this device family (CToviCameraProperties): a fixed
// sequence of parameter-interface requests, each of which a stop event or
// Abort can end.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/device_info.h"
#include "base/threads.h"
#include "control/capabilities.h"
#include "control/codec_model.h"
#include "control/http_sender.h"
#include "fennocap/capability_query.h"

namespace norvane {

// Error codes of a failed detection, as the host is told them.
inline constexpr uint32_t kDetectCredentials = 1;
inline constexpr uint32_t kDetectNoAnswer = 2;
inline constexpr uint32_t kDetectOther = 3;

// Feature numbers of the host's results object.
inline constexpr uint32_t kFeatureVideoChannels = 0;
inline constexpr uint32_t kFeaturePtz = 1;
inline constexpr uint32_t kFeatureDigitalInputs = 2;
inline constexpr uint32_t kFeatureDigitalOutputs = 3;
inline constexpr uint32_t kFeatureAudioInputs = 4;
inline constexpr uint32_t kFeatureMPEG4 = 6;
inline constexpr uint32_t kFeatureMJPEG = 7;
inline constexpr uint32_t kFeatureH264 = 8;
inline constexpr uint32_t kFeatureDetected = 11;
inline constexpr uint32_t kFeature12 = 12;
inline constexpr uint32_t kFeatureExtraStreams = 27;
inline constexpr uint32_t kFeatureEdgeStorage = 28;

// The host's unit for a frame rate: milliseconds per frame, or, for rates
// above 30 when the host understands it (feature flag 1), 0x70000000 | rate.
uint32_t EncodeFrameInterval(uint32_t frameRate, bool hostFlag1);

class CBaseCameraProperties {
public:
    CBaseCameraProperties(const DEVICE_INFO& device, uint32_t initialVideoStandard);
    virtual ~CBaseCameraProperties();
    CBaseCameraProperties(const CBaseCameraProperties&) = delete;
    CBaseCameraProperties& operator=(const CBaseCameraProperties&) = delete;

    virtual void Abort() {}
    // The first stream's rates, then its default; false when the list refused
    // one or there is nothing to report.
    virtual bool ReportFrameRates(ipcapture::ICapabilityFrameRateList* sink);
    virtual bool FillProperties(ipcapture::ICapabilityResults* sink) = 0;
    virtual bool Detect(uint32_t& errorCode) = 0;
    virtual std::string GetErrorText() const { return {}; }

    // The rate a stream set presents as its default: the first not below the
    // stored default (half the highest when none is stored); 0 for an empty set.
    static uint32_t DefaultFrameRate(const StreamPropertySet& set);

    const std::string& Manufacturer() const { return manufacturer_; }
    const std::string& Model() const { return model_; }
    const CAudioCapabilities& AudioInput() const { return audioInput_; }
    const CAudioCapabilities& AudioOutput() const { return audioOutput_; }
    bool HostFlag1() const { return hostFlags_[0]; }
    bool HostFlag2() const { return hostFlags_[1]; }
    bool HostFlag3() const { return hostFlags_[2]; }
    bool PtzCapable() const { return ptzCapable_; }
    bool Detected() const { return detected_; }
    const DEVICE_INFO& Device() const { return device_; }
    CManualEvent& StopEvent() { return stopEvent_; }
    const std::string& FirmwareVersion() const { return firmwareVersion_; }
    uint32_t VideoStandard() const { return videoStandard_; }
    uint32_t DigitalInputs() const { return digitalInputs_; }
    uint32_t DigitalOutputs() const { return digitalOutputs_; }
    uint16_t VideoChannels() const { return videoChannels_; }
    uint16_t StreamCount() const { return streamCount_; }
    const StreamPropertySet& StreamSet(uint32_t index) const { return streamSets_[index < kMaxStreams ? index : 0]; }

    // Host feature flags from a host library version (tests drive this).
    void SetHostVersion(uint16_t major, uint16_t minor);

protected:
    std::string manufacturer_;
    std::string model_;
    CAudioCapabilities audioInput_;
    CAudioCapabilities audioOutput_;
    std::array<bool, 3> hostFlags_{};
    bool ptzCapable_ = false;
    bool detected_ = false;
    DEVICE_INFO device_;
    uint32_t initialVideoStandard_;
    CManualEvent stopEvent_;
    std::string firmwareVersion_;
    uint32_t videoStandard_;
    uint32_t digitalInputs_ = 0;
    uint32_t digitalOutputs_ = 0;
    uint16_t videoChannels_ = 0;
    uint16_t streamCount_ = 0;
    std::array<StreamPropertySet, kMaxStreams> streamSets_;
};

class CToviCameraProperties : public CBaseCameraProperties {
public:
    CToviCameraProperties(const DEVICE_INFO& device, uint32_t initialVideoStandard);
    ~CToviCameraProperties() override;

    void Abort() override;
    bool FillProperties(ipcapture::ICapabilityResults* sink) override;
    bool Detect(uint32_t& errorCode) override;
    std::string GetErrorText() const override { return errorText_; }

    const std::string& MacAddress() const { return macAddress_; }
    uint32_t Series() const { return series_; }
    bool EdgeStorage() const { return edgeStorage_; }
    bool AsteriskInUri() const { return asteriskInUri_; }
    // Index 0 recording, 1 live, 2 remote stream.
    const std::vector<StreamCodecModel>& StreamCapabilities() const { return streamCapabilities_; }
    // The stream capability text of stream `index` (empty when it has none).
    std::string StreamCapabilityText(uint32_t index) const;
    // "File name of Preset XML Storage": empty without a MAC address.
    std::string PresetStorageFileName() const;

private:
    // GET through the sender; true on 200 (body in `reply`) or 204 (empty).
    bool Get(const std::string& path, std::string& reply);
    bool List(const std::string& groups, std::string& reply);
    bool Query(const std::string& groups, std::string& reply);
    bool Stopped() { return stopEvent_.Wait(0); }
    bool Fail(const char* message);

    bool DetectCredentials();
    bool DetectModel();
    bool DetectVideoInputs();
    bool DetectFirmware();
    bool DetectCodecs();
    bool DetectSystemInfo();
    bool ListAudioCounts();
    bool ListDigitalCounts();
    bool ResetInputRules();
    void DetectMemoryCard();
    void CheckStreamStandard();

    std::unique_ptr<Web::CHttpSender> sender_;
    std::vector<StreamCodecModel> streamCapabilities_;
    std::string macAddress_;
    uint32_t series_ = 0;
    bool edgeStorage_ = false;
    bool asteriskInUri_ = true;
    std::string errorText_;
    // Status of the last request; 0 when it got none.
    uint32_t lastStatus_ = 0;
};

}  // namespace norvane
