/*
 * Prepares a camera's audio input through POSTed parameter forms and owns the RTP parser that the
 * input's audio flows into. A set-up lists the input group, and also the RTSP server groups while
 * the stream is still unknown. It picks a G.711 codec from that listing or from a follow-up query,
 * reads the volume, and finds the stream path and port. It then posts only the items whose listed
 * values differ from the wanted ones. The multicast primary also turns audio on in the device's
 * RTP group, switching a running group off around the change. ChooseCodec must set codecName_
 * before StartParser turns it into the parser's format, and every parser call takes parserMutex_.
 */
#include "audio/audio_rtsp_common_channel.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/device_info.h"
#include "base/param_value.h"
#include "control/common_channel.h"
#include "fennocap/codec_tags.h"
#include "media/rtsp_request.h"

namespace norvane {
namespace {

constexpr const char* kParamObject = "/nvc-cgi/admin/param.fcgi";
// Prefix of the warnings that Request logs.
constexpr const char* kRequestMethod = "norvane::CToviAudioRTSPCommonChannel::Request";
// Parameter replies are a few tens of kilobytes; reading stops here whatever
// the device keeps sending.
constexpr std::size_t kMaxReplyBytes = 1024 * 1024;
// G.711 carries 8000 samples of 8 bits per second, which gives the 64000 bit rate below.
constexpr std::uint32_t kSampleRate = 8000;
constexpr std::uint32_t kG711BitRate = 64000;

// Splits at every separator and keeps empty fields: "a||b" gives three fields and "" gives one
// empty field, so callers can rely on the field count.
std::vector<std::string> SplitText(const std::string& text, char separator) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        fields.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            return fields;
        }
        start = end + 1;
    }
}

// A device answers a refused request with status 200 and an error text
// ("#400|BAD REQUEST|update|invalid value|"): that is no success.
bool IsRefusal(const std::string& reply) {
    // Any reply that starts with '#' but not with "#200" is a refusal; a reply without a leading
    // '#' counts as success.
    return !reply.empty() && reply[0] == '#' && reply.compare(0, 4, "#200") != 0;
}

}  // namespace

std::string AudioChangeItem(const std::string& reply, const std::string& group, const std::string& key,
                            const std::string& wanted) {
    // An empty wanted value, or a key the reply does not list, produces no item, so nothing is
    // sent for a setting the device does not report.
    if (wanted.empty()) {
        return {};
    }
    const std::string current = GetParamValue(reply, group + "." + key);
    if (current.empty() || current == wanted) {
        return {};
    }
    // A listed "100" against a wanted "200" for key "volume" gives "&volume=200".
    return "&" + key + "=" + wanted;
}

std::string CurrentG711Codec(const std::string& listReply, const std::string& inputGroup) {
    const std::string codec = GetParamValue(listReply, inputGroup + ".adc.codec");
    // Any other listed value leaves the choice to ChooseG711Codec and the query that ChooseCodec
    // sends.
    return codec == "alaw" || codec == "ulaw" ? codec : std::string();
}

std::string ChooseG711Codec(const std::string& queryReply, const std::string& inputGroup) {
    // Fewer than two '|'-separated fields means the value holds no list of allowed codecs.
    const std::vector<std::string> fields = SplitText(GetParamValue(queryReply, inputGroup + ".adc.codec"), '|');
    if (fields.size() < 2) {
        return {};
    }
    std::string chosen;
    for (const std::string& name : SplitText(fields.back(), ',')) {
        // For "enum|rw|ulaw,alaw" the last field is split at commas. "alaw" wins wherever it
        // appears, and "ulaw" is taken only while nothing is chosen, so the result is "alaw";
        // "enum|rw|ulaw,aac" gives "ulaw".
        if (name == "alaw" || (name == "ulaw" && chosen.empty())) {
            chosen = name;
        }
    }
    return chosen;
}

// streamPath_ starts as "ch<n>_unicast_firststream" or "ch<n>_multicast_firststream" and is
// replaced when LookUpStream finds a usable location.
CToviAudioRTSPCommonChannel::CToviAudioRTSPCommonChannel(IDriver* driver, std::uint32_t deviceInput,
                                                         std::uint32_t hostChannelId, bool multicast,
                                                         VolumeSource volume)
    : CLoggerInstance(driver),
      inputGroup_("AudioIn.Ch" + std::to_string(deviceInput)),
      recursiveList_(driver->GetDeviceInfo().recursiveList),
      sender_(std::make_unique<Web::CHttpSender>(driver->GetDeviceInfo())),
      parser_(driver, hostChannelId),
      streamPath_("ch" + std::to_string(deviceInput) + (multicast ? "_multicast_firststream" : "_unicast_firststream")),
      driver_(driver),
      deviceInput_(deviceInput),
      volumeSource_(std::move(volume)) {
    // Registers this object as the parser's client.
    parser_.SetClient(this);
    const DEVICE_INFO& device = driver->GetDeviceInfo();
    // deviceText_ appears only in log messages.
    deviceText_ = device.address + ":" + std::to_string(device.port);
}

CToviAudioRTSPCommonChannel::~CToviAudioRTSPCommonChannel() = default;

void CToviAudioRTSPCommonChannel::AbortRequests() {
    sender_->CloseRequest();
}

std::uint16_t CToviAudioRTSPCommonChannel::ReadVolume() const {
    return volumeSource_ ? volumeSource_() : 255;
}

bool CToviAudioRTSPCommonChannel::Request(const std::string& form, std::string& reply) {
    reply.clear();
    if (form.empty()) {
        // An empty form means nothing to change, so it succeeds without contacting the device;
        // AdcUpdate and InputUpdate return empty when the device already matches.
        return true;
    }
    if (IsChannelStopping()) {
        return false;
    }
    Web::HTTP_REQUEST request("POST", kParamObject);
    request.body.assign(form.begin(), form.end());
    bool success = false;
    std::uint32_t status = 0;
    if (sender_->SendRequest(request)) {
        status = sender_->StatusCode();
        if (status >= 200 && status <= 299) {
            std::vector<std::uint8_t> body;
            // Reads while the device reports data, never asking for more than the room left, so
            // the body stops at the limit exactly: with 1048000 bytes read and 4096 available,
            // only 576 are requested.
            while (!IsChannelStopping() && body.size() < kMaxReplyBytes) {
                const std::uint32_t available = sender_->GetAvailableSize();
                if (available == 0) {
                    break;
                }
                const std::size_t room = kMaxReplyBytes - body.size();
                if (sender_->ReadChunk(body, static_cast<std::uint32_t>(std::min<std::size_t>(available, room)),
                                       false) == 0) {
                    break;
                }
            }
            reply.assign(body.begin(), body.end());
            // A stop during the read fails the request even after a 2xx status, so the set-up goes
            // no further.
            success = !IsChannelStopping();
        }
    }
    // Closed on every path, whether the send, the status or the read failed.
    sender_->CloseRequest();
    // A refusal is logged with only the first line of its text, and the throttle is not reset.
    if (success && IsRefusal(reply)) {
        LogThrottled(kLogWarning, "%s: Audio input request \"%s\" failed on device %s (%s)", kRequestMethod,
                     form.c_str(), deviceText_.c_str(), reply.substr(0, reply.find_first_of("\r\n")).c_str());
        return false;
    }
    if (success) {
        ResetThrottle();
    } else if (!IsChannelStopping()) {
        LogThrottled(kLogWarning, "%s: Audio input request \"%s\" failed on device %s (HTTP status %u)", kRequestMethod,
                     form.c_str(), deviceText_.c_str(), status);
    }
    return success;
}

bool CToviAudioRTSPCommonChannel::ChooseCodec(const std::string& listReply) {
    // A listed codec that is already A-law or µ-law is kept, so a device set to µ-law is not
    // switched to A-law; only otherwise is the query sent.
    codecName_ = CurrentG711Codec(listReply, inputGroup_);
    if (!codecName_.empty()) {
        return true;
    }
    std::string reply;
    if (!Request(queryPrefix_ + inputGroup_ + ".adc" + (recursiveList_ ? ".*" : ""), reply)) {
        return false;
    }
    codecName_ = ChooseG711Codec(reply, inputGroup_);
    return !codecName_.empty();
}

bool CToviAudioRTSPCommonChannel::LookUpStream(const std::string& reply, bool unicast) {
    // For both the URL and the port, the "Server.RTSP.S<n>" form is tried before
    // "Server.RTSP.S0.Ch<n>". For unicast input 1, the first key read is
    // "Server.RTSP.S1.Unicast.RTP0.url".
    const std::string input = std::to_string(deviceInput_);
    const std::string single = "Server.RTSP.S" + input;
    const std::string multi = "Server.RTSP.S0.Ch" + input;
    const std::string urlSuffix = std::string(unicast ? ".Unicast" : "") + ".RTP0.url";
    std::string url = GetParamValue(reply, single + urlSuffix);
    if (url.empty()) {
        url = GetParamValue(reply, multi + urlSuffix);
    }
    std::string port = GetParamValue(reply, single + ".port");
    if (port.empty()) {
        port = GetParamValue(reply, multi + ".port");
    }
    if (!url.empty()) {
        // A location that cannot go into a request line leaves the stream's
        // path as it was.
        if (const auto path = rtsp_request::StreamPath(url)) {
            streamPath_ = *path;
        } else {
            LogThrottled(kLogWarning, "%s: Stream location of device %s holds a control character; path \"%s\" kept",
                         "norvane::CToviAudioRTSPCommonChannel::LookUpStream", deviceText_.c_str(),
                         streamPath_.c_str());
        }
    }
    if (!port.empty()) {
        (void)ParseStreamPort(port, rtspPort_);
    }
    // True when either key is present, even when the path was kept because the location could not
    // be used.
    return !url.empty() || !port.empty();
}

std::string CToviAudioRTSPCommonChannel::AdcUpdate(const std::string& reply) const {
    const std::string group = inputGroup_ + ".adc";
    // The frequency is always wanted as 8000, but the codec only when codecName_ is set. A listed
    // 16000 and "ulaw" with codecName_ "alaw" give "&frequency=8000&codec=alaw" after
    // "action=update&group=AudioIn.Ch<n>.adc".
    const std::string items = AudioChangeItem(reply, group, "frequency", std::to_string(kSampleRate)) +
                              AudioChangeItem(reply, group, "codec", codecName_);
    return items.empty() ? std::string() : updatePrefix_ + group + items;
}

std::string CToviAudioRTSPCommonChannel::InputUpdate(const std::string& reply, std::uint16_t volume) const {
    std::string items = AudioChangeItem(reply, inputGroup_, "enable", "yes") +
                        AudioChangeItem(reply, inputGroup_, "standard", "mic-mono");
    // A volume of 0 leaves the device's volume untouched.
    if (volume != 0) {
        items += AudioChangeItem(reply, inputGroup_, "volume", std::to_string(volume));
    }
    return items.empty() ? std::string() : updatePrefix_ + inputGroup_ + items;
}

void CToviAudioRTSPCommonChannel::StartParser() {
    AudioFormat format;
    format.codec = codecName_ == "alaw"   ? ipcapture::kCodecG711ALaw
                   : codecName_ == "ulaw" ? ipcapture::kCodecG711MuLaw
                                          : 1;
    format.sampleRate = kSampleRate;
    format.bitRate = kG711BitRate;
    format.bitsPerSample = 8;
    format.stereo = 0;
    SetParserFormat(format);
}

void CToviAudioRTSPCommonChannel::FeedParser(const CRTPPacket& packet) {
    std::lock_guard<std::mutex> guard(parserMutex_);
    parser_.ProcessRTPPacket(packet);
}

void CToviAudioRTSPCommonChannel::FlushParser() {
    // The wait is bounded by the device's time-out, or by 5000 ms when there is no driver.
    const std::uint32_t limit = driver_ != nullptr ? driver_->GetDeviceInfo().timeout : 5000;
    // Polled rather than a timed lock: the wait is rare (the host holds a
    // frame), and a plain try-lock is what every thread checker understands.
    std::unique_lock<std::mutex> guard(parserMutex_, std::try_to_lock);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
    // Retries every 5 ms until the lock is free or the limit passes; a 3000 ms time-out allows
    // about 600 tries.
    while (!guard.owns_lock() && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        guard.try_lock();
    }
    if (!guard.owns_lock()) {
        if (driver_ != nullptr) {
            driver_->Log(kLogWarning,
                         "%s: Audio collected from %s since the last frame is dropped: the host has not returned "
                         "the previous frame within %u ms",
                         "norvane::CToviAudioRTSPCommonChannel::FlushParser", deviceText_.c_str(),
                         static_cast<unsigned>(limit));
        }
        return;
    }
    // Runs only while the lock is held, so a flush never overlaps FeedParser or a format change.
    parser_.Flush();
}

void CToviAudioRTSPCommonChannel::SetParserFormat(const AudioFormat& format) {
    std::lock_guard<std::mutex> guard(parserMutex_);
    parser_.SetFormat(format);
}

AudioFormat CToviAudioRTSPCommonChannel::ParserFormat() {
    std::lock_guard<std::mutex> guard(parserMutex_);
    return parser_.Format();
}

bool CToviAudioRTSPCommonChannel::UnicastSetUp() {
    std::string reply;
    // The RTSP server groups are listed only until the stream is found. For input 0 with recursive
    // listing and no stream yet, the form is "action=list&group=AudioIn.Ch0.*,Server.RTSP.S*".
    const std::string list =
        listPrefix_ + inputGroup_ + (recursiveList_ ? ".*" : "") + (streamFound_ ? "" : ",Server.RTSP.S*");
    if (!Request(list, reply) || !ChooseCodec(reply)) {
        return false;
    }
    volume_ = ReadVolume();
    if (!streamFound_) {
        streamFound_ = LookUpStream(reply, true);
    }
    const std::string adcUpdate = AdcUpdate(reply);
    const std::string inputUpdate = InputUpdate(reply, volume_);
    std::string updateReply;
    // The input update (enable, standard, volume) is sent before the adc update. Each is skipped
    // when empty, and the adc update is not sent if the input update fails.
    if (!Request(inputUpdate, updateReply) || !Request(adcUpdate, updateReply)) {
        return false;
    }
    // The parser gets its format only after both updates have succeeded, so a failed set-up leaves
    // the previous format in place.
    StartParser();
    return true;
}

bool CToviAudioRTSPCommonChannel::MulticastSetUp(bool primary) {
    std::string reply;
    // A non-primary receiver only lists the RTSP groups, once. Later calls return the stored
    // result without any request.
    if (!primary) {
        if (!streamFound_) {
            if (!Request(listPrefix_ + "Server.RTSP" + (recursiveList_ ? ".S*" : ""), reply)) {
                return false;
            }
            streamFound_ = LookUpStream(reply, false);
        }
        return streamFound_;
    }
    const std::string list =
        listPrefix_ + inputGroup_ + (recursiveList_ ? ".*" : "") + ",Server.RTSP" + (recursiveList_ ? ".S*" : "");
    if (!Request(list, reply) || !ChooseCodec(reply)) {
        return false;
    }
    volume_ = ReadVolume();
    // A stream found earlier stays found even when this reply lacks the keys.
    streamFound_ = LookUpStream(reply, false) || streamFound_;
    const std::string adcUpdate = AdcUpdate(reply);
    const std::string inputUpdate = InputUpdate(reply, volume_);

    const std::string input = std::to_string(deviceInput_);
    std::string group;
    // The RTP group is whichever layout lists an enable key, trying the single-stream form first.
    for (const std::string& candidate : {"Server.RTSP.S" + input + ".RTP0", "Server.RTSP.S0.Ch" + input + ".RTP0"}) {
        if (!GetParamValue(reply, candidate + ".enable").empty()) {
            group = candidate;
            break;
        }
    }
    const std::string includeAudio =
        group.empty() ? std::string() : AudioChangeItem(reply, group, "includeaudio", "yes");
    const bool enabled = !group.empty() && GetParamValue(reply, group + ".enable") == "yes";
    const bool changes = !adcUpdate.empty() || !inputUpdate.empty() || !includeAudio.empty();

    std::string updateReply;
    // A running group is switched off before changes are posted and on again afterwards. When
    // nothing changes, it is left running and untouched.
    if (enabled && changes && (!Request(updatePrefix_ + group + "&enable=no", updateReply))) {
        return false;
    }
    const bool updated = Request(inputUpdate, updateReply) && Request(adcUpdate, updateReply);
    if (enabled && !changes) {
        return updated;
    }
    // Without an RTP group there is nothing to switch on or to add audio to.
    if (group.empty()) {
        return updated;
    }
    // Switched back on even when an input update failed: other receivers of
    // the group must not lose the stream because this one could not set it.
    const bool switchedOn = Request(updatePrefix_ + group + includeAudio + "&enable=yes", updateReply);
    // The result needs both the updates and the switch-on; includeAudio travels in the same
    // request as "&enable=yes".
    return updated && switchedOn;
}

void CToviAudioRTSPCommonChannel::FillStreamLocation(std::uint16_t& port, std::string& path) const {
    // Overrides the caller's port and path only with known values: a non-zero rtspPort_ (554 at
    // the start) and a non-empty streamPath_.
    if (rtspPort_ != 0) {
        port = rtspPort_;
    }
    if (!streamPath_.empty()) {
        path = streamPath_;
    }
}

}  // namespace norvane
