/*
 * Drives a device's talk-back output through HTTP parameter requests plus a raw TCP connection.
 * Connect closes any old socket, then SetUpDevice makes two GETs through Request. The first lists
 * the output's TCP port, and the second switches the output on at the configured volume. The
 * socket is opened only when both succeed and the port is non-zero. SelectFormat and CheckFrame
 * accept only the fixed A-law, 8000 Hz, mono format, and SendFrame writes each frame as one
 * header-plus-sound packet on that socket; http_ and tcp_ are shared by all these calls.
 */
#include "audio/audio_output_device_channel.h"

#include "audio/audio_output_protocol.h"
#include "base/log_levels.h"

namespace norvane {

namespace {

// Prefix of every log message in this file, including those written by Request and SetUpDevice, so
// all connection set-up failures are reported under Connect.
constexpr const char* kConnect = "norvane::CToviAudioOutputChannel::Connect";

// The only format this channel plays; 8-bit samples at 8000 Hz give the 64000 bit rate that
// CheckFrame demands of each frame.
AudioFormat TalkbackFormat() {
    AudioFormat format;
    format.codec = kCodecG711ALaw;
    format.sampleRate = 8000;
    format.bitRate = 64000;
    format.bitsPerSample = 8;
    format.stereo = 0;
    return format;
}

}  // namespace

CToviAudioOutputChannel::CToviAudioOutputChannel(IDriver* driver, uint32_t channelId, uint32_t deviceOutput,
                                                 ipcapture::IAudioSendSink* sink, ipcapture::IAudioFormatList* formats,
                                                 VolumeSource volume)
    : CBaseAudioOutputChannel(driver, channelId, deviceOutput, sink, formats),
      device_(driver->GetDeviceInfo()),
      http_(std::make_unique<Web::CHttpSender>(device_)),
      format_(TalkbackFormat()),
      volume_(std::move(volume)) {
    // Set before the first Connect, so sends on this socket are bounded by kSendTimeoutMs.
    tcp_.SetSendTimeout(kSendTimeoutMs);
}

CToviAudioOutputChannel::~CToviAudioOutputChannel() {
    // Called in the derived destructor body, so the stop runs while http_ and tcp_ still exist;
    // members are destroyed only after this body ends.
    Shutdown();
}

bool CToviAudioOutputChannel::Request(const std::string& path, std::string& reply) {
    // Cleared first, so every false return leaves an empty reply rather than an earlier answer.
    reply.clear();
    if (IsStopping()) {
        return false;
    }
    if (!Web::HttpGet(*http_, path)) {
        LogThrottled(kLogError, "%s: Cannot send request \"%s\" to device %s", kConnect, path.c_str(),
                     DeviceName().c_str());
        return false;
    }
    std::vector<uint8_t> body;
    http_->ReadResponse(body);
    // The status is read before CloseRequest releases the request, and the body is read whatever
    // the status is.
    const uint32_t status = http_->StatusCode();
    http_->CloseRequest();
    // Anything outside 200..299, such as 301 or 404, is failure; no redirect is followed here.
    if (status < 200 || status > 299) {
        LogThrottled(kLogError, "%s: Device %s is unable to process \"%s\" request. HTTP status code is %u", kConnect,
                     DeviceName().c_str(), path.c_str(), status);
        return false;
    }
    reply.assign(body.begin(), body.end());
    return true;
}

uint16_t CToviAudioOutputChannel::SetUpDevice() {
    std::string reply;
    if (!Request(AudioOutputPortRequest(DeviceOutput()), reply)) {
        return 0;
    }
    // A port of 0 means the key was missing or not a valid number.
    const uint16_t port = AudioOutputPortFromReply(reply, DeviceOutput());
    // Read at every set-up, so a changed setting takes effect at the next reconnect.
    const uint16_t volume = volume_ ? volume_() : 255;
    // Checked again after the first request: a stop that arrived while it was running prevents the
    // second request, which changes the device's state.
    if (IsStopping()) {
        return 0;
    }
    if (port == 0) {
        LogThrottled(kLogError, "%s: Device %s names no TCP port for audio output %u", kConnect, DeviceName().c_str(),
                     DeviceOutput());
        return 0;
    }
    const std::string update = AudioOutputUpdateRequest(DeviceOutput(), volume);
    if (!Request(update, reply)) {
        return 0;
    }
    // The device answers a refused update with status 200 and an error line.
    if (IsParameterRefusal(reply)) {
        // Only the first line of the refusal text is logged.
        LogThrottled(kLogError, "%s: Device %s refused \"%s\": %s", kConnect, DeviceName().c_str(), update.c_str(),
                     reply.substr(0, reply.find_first_of("\r\n")).c_str());
        return 0;
    }
    return port;
}

bool CToviAudioOutputChannel::Connect() {
    // Closes any socket left from an earlier connection, so a reconnect after a failed send starts
    // on a fresh one.
    tcp_.Close();
    const uint16_t port = SetUpDevice();
    // IsStopping is checked again after the two HTTP requests, which may have taken a long time.
    if (port == 0 || IsStopping()) {
        return false;
    }
    if (!tcp_.Connect(device_.address, port)) {
        LogThrottled(kLogError, "%s: Cannot connect to %s:%hu for audio output %u of device %s", kConnect,
                     device_.address.c_str(), port, DeviceOutput(), DeviceName().c_str());
        return false;
    }
    ResetThrottle();
    if (Driver() != nullptr) {
        Driver()->Log(kLogInformation, "%s: Audio output %u of device %s is connected to %s:%hu", kConnect,
                      DeviceOutput(), DeviceName().c_str(), device_.address.c_str(), port);
    }
    return true;
}

// Only the codec is compared here; the sample rate, bit rate and channel count are checked for
// each frame by CheckFrame.
bool CToviAudioOutputChannel::SelectFormat(ipcapture::IAudioFormatEntry* entry) {
    return entry != nullptr && entry->GetCodec() == format_.codec;
}

bool CToviAudioOutputChannel::CheckFrame(ipcapture::IHostFrame* frame) {
    // All four values must match: a stereo frame, or A-law at 16000 Hz, is rejected. The frame's
    // stereo flag is mapped to 1 or 0 so it can be compared with format_.stereo.
    return frame->GetCodec() == format_.codec && frame->GetSampleRate() == format_.sampleRate &&
           frame->GetBitRate() == format_.bitRate && static_cast<uint8_t>(frame->IsStereo() ? 1 : 0) == format_.stereo;
}

bool CToviAudioOutputChannel::SendFrame(ipcapture::IHostFrame* frame) {
    if (IsStopping()) {
        return false;
    }
    const uint32_t size = frame->GetDataSize();
    TalkbackHeader header;
    // A frame without data is dropped rather than sent as a bare header; the header fails only
    // when size plus 64 would exceed 32 bits.
    if (frame->GetData() == nullptr || !BuildTalkbackHeader(size, DeviceOutput(), header)) {
        return false;
    }
    // Header and sound leave in one write: when the sender has to renew the
    // connection, the device gets the whole frame again on the new one, never
    // sound without its header.
    packet_.assign(header.begin(), header.end());
    // packet_ is reused from frame to frame, so its capacity grows to the largest frame instead of
    // being reallocated on every send.
    packet_.insert(packet_.end(), frame->GetData(), frame->GetData() + size);
    return tcp_.Send(packet_.data(), packet_.size());
}

void CToviAudioOutputChannel::Disconnect() {
    // Closes both a parameter request that may be in flight and the audio socket.
    http_->CloseRequest();
    tcp_.Close();
}

void CToviAudioOutputChannel::AbortRequests() {
    // Closes only the HTTP request and leaves the TCP socket for Disconnect.
    http_->CloseRequest();
}

}  // namespace norvane
