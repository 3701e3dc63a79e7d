/*
 * Runs a multicast audio input channel on its own thread: Prepare marks the channel Starting and
 * runs the device set-up, a connection marks it Running, and a lost connection marks it
 * SignalLost. The RTSP description's audio section fixes the parser's format and the multicast
 * group to join. Parsed frames come back through HandOver, which restarts the data timer and
 * passes them to the shared channel state. Start and Stop share one mutex so they never overlap.
 */
#include "audio/audio_multicast_channel.h"

#include <cctype>
#include <cstdlib>

#include "base/device_info.h"
#include "fennocap/codec_tags.h"
#include "media/rtsp_text.h"

namespace norvane {
namespace {

constexpr const char* kSdpMethod = "norvane::CToviAudioRTSPMulticastChannel::SdpInfoReceived";
constexpr std::uint32_t kG711BitRate = 64000;

bool AllDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

// Starts from 8000 Hz, 8-bit mono with no bit rate and refines codec, bit rate and sample rate
// from the payload type and the encoding text.
AudioFormat AudioFormatFromSdp(const MediaDescription& media) {
    AudioFormat format;
    format.codec = 1;
    format.sampleRate = 8000;
    format.bitRate = 0;
    format.bitsPerSample = 8;
    format.stereo = 0;
    // Static payload types 0 and 8 map straight to G.711 mu-law and A-law at 64 kbit/s; other
    // static types keep the defaults.
    if (media.payloadType == 0) {
        format.codec = ipcapture::kCodecG711MuLaw;
        format.bitRate = kG711BitRate;
    } else if (media.payloadType == 8) {
        format.codec = ipcapture::kCodecG711ALaw;
        format.bitRate = kG711BitRate;
    } else if (media.payloadType >= 96 && media.payloadType != 255) {
        const std::size_t slash = media.encoding.find('/');
        const std::string name = rtsp_text::ToLower(media.encoding.substr(0, slash));
        if (name.rfind("pcma", 0) == 0) {
            format.codec = ipcapture::kCodecG711ALaw;
            format.bitRate = kG711BitRate;
        } else if (name.rfind("pcmu", 0) == 0) {
            format.codec = ipcapture::kCodecG711MuLaw;
            format.bitRate = kG711BitRate;
        } else if (name.rfind("g726", 0) == 0) {
            format.codec = ipcapture::kCodecG726;
            if (!AllDigits(name)) {
                // The rate follows a separator ("g726-32"): the digits of the
                // codec's own name ("g726") are no rate.
                const std::size_t digits = name.find_last_not_of("0123456789") + 1;
                const std::string number = name.substr(digits);
                const bool separated = digits > 0 && !std::isalnum(static_cast<unsigned char>(name[digits - 1]));
                // At most a few digits count: a longer run is no bit rate.
                format.bitRate = separated && !number.empty() && number.size() <= 3
                                     ? static_cast<std::uint32_t>(std::strtoul(number.c_str(), nullptr, 10)) * 1000
                                     : 0;
            }
        }
        // The sample rate is the number after the first slash, up to any second slash;
        // "PCMA/16000/1" gives 16000. Text without a leading number leaves 8000.
        if (slash != std::string::npos) {
            const std::string rest = media.encoding.substr(slash + 1);
            const std::string rate = rest.substr(0, rest.find('/'));
            char* end = nullptr;
            const unsigned long value = std::strtoul(rate.c_str(), &end, 10);
            // The bound keeps a wider unsigned long from being cut when narrowed to 32 bits.
            if (end != rate.c_str() && value <= 0xFFFFFFFFul) {
                format.sampleRate = static_cast<std::uint32_t>(value);
            }
        }
    }
    return format;
}

CBaseAudioMulticastRTSPChannel::CBaseAudioMulticastRTSPChannel(IDriver* driver, std::uint32_t channelId,
                                                               ipcapture::IAudioCaptureSink* sink,
                                                               std::uint32_t hostValue)
    : CBaseMulticastRTSPDataChannel(driver, hostValue),
      state_(driver, channelId, sink, hostValue, "norvane::CBaseAudioMulticastRTSPChannel::SetDeviceState") {
    const DEVICE_INFO& device = driver->GetDeviceInfo();
    // The thread name carries the device address and port, so each device's thread can be told
    // apart.
    threadName_ = "Multicast RTSP Audio Channel (device " + device.address + ":" + std::to_string(device.port) + ")";
}

CBaseAudioMulticastRTSPChannel::~CBaseAudioMulticastRTSPChannel() {
    StopChannelThread();
}

bool CBaseAudioMulticastRTSPChannel::Start() {
    std::lock_guard<std::mutex> guard(startStopMutex_);
    // A running thread counts as success, so repeated Starts start no second thread.
    if (IsRunning()) {
        return true;
    }
    // The stop event is cleared before the thread starts, so a stop requested earlier does not end
    // the new thread at once.
    StopEvent().Reset();
    return StartChannelThread(threadName_.c_str());
}

bool CBaseAudioMulticastRTSPChannel::Stop() {
    std::lock_guard<std::mutex> guard(startStopMutex_);
    // The sound collected since the last whole second belongs to the host.
    FlushAudio();
    StopChannelThread();
    return true;
}

bool CBaseAudioMulticastRTSPChannel::Prepare() {
    return state_.Prepare([this] { return DeviceSetUp(); });
}

void CBaseAudioMulticastRTSPChannel::OnConnectionLost() {
    state_.LoseSignal();
}

void CBaseAudioMulticastRTSPChannel::Abort() {
    // Stopping comes first so a frame finished during the abort is refused; AbortSetUp then cuts
    // short the device requests in progress.
    state_.Set(AudioChannelStatus::Stopping);
    AbortSetUp();
}

void CBaseAudioMulticastRTSPChannel::OnStopped() {
    // Two steps because Stopped is reachable only from Stopping: from Running both succeed; after
    // Abort the first is refused and the second still lands; from Stopped both are refused.
    state_.Set(AudioChannelStatus::Stopping);
    state_.Set(AudioChannelStatus::Stopped);
    state_.SetDeviceState(false);
}

bool CBaseAudioMulticastRTSPChannel::HandOver(ipcapture::IHostFrame* frame) {
    // The timer restarts for every frame the parser finishes, whether or not the host takes it.
    dataTimer_.Restart();
    return state_.HandOver(frame, IsStopping());
}

CToviAudioRTSPMulticastChannel::CToviAudioRTSPMulticastChannel(IDriver* driver, std::uint32_t deviceInput,
                                                               std::uint32_t channelId,
                                                               ipcapture::IAudioCaptureSink* sink,
                                                               std::uint32_t hostValue, VolumeSource volume,
                                                               bool primary)
    : CBaseAudioMulticastRTSPChannel(driver, channelId, sink, hostValue),
      CToviAudioRTSPCommonChannel(driver, deviceInput, channelId, true, std::move(volume)),
      primary_(primary) {}

CToviAudioRTSPMulticastChannel::~CToviAudioRTSPMulticastChannel() {
    // The thread runs the set-up and feeds the parser of this class.
    StopChannelThread();
    // Closed only after the thread has ended, so the thread no longer reads them.
    rtspClient_.Close();
    rtpReceiver_.Close();
}

bool CToviAudioRTSPMulticastChannel::SdpInfoReceived(const SdpDescription& description) {
    const MediaDescription* media = description.Media(kMediaKindAudio);
    const std::string device =
        CommonDriver()->GetDeviceInfo().address + ":" + std::to_string(CommonDriver()->GetDeviceInfo().port);
    // Both an audio section with a connection address and a non-zero port are needed; either
    // failure is logged with the device address and port and refuses the description.
    if (media == nullptr || media->address.empty()) {
        CommonDriver()->Log(kLogError,
                            "%s: RTSP response doesn't contain connection data section. RTP multicast stream cannot "
                            "be started for device %s",
                            kSdpMethod, device.c_str());
        return false;
    }
    if (media->port == 0) {
        CommonDriver()->Log(kLogError,
                            "%s: RTSP response doesn't contain correct streaming port in media section. RTP "
                            "multicast stream cannot be started for device %s",
                            kSdpMethod, device.c_str());
        return false;
    }
    // The format is set before the group is joined, so the first packets received are parsed with
    // it.
    SetParserFormat(AudioFormatFromSdp(*media));
    return JoinGroup(media->address, media->port);
}

}  // namespace norvane
