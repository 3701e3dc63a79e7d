/*
 * Turns the host's stream settings into update forms for the device's parameter interface, and
 * posts those forms, pacing retries by how each post ended. The builders compare each wanted value
 * with the device's current reply through MakeUpdatePair. A form therefore carries only parameters
 * the device has and that change, and an unchanged stream yields an empty form. BuildStreamUpdate
 * relies on caps_, which holds codec defaults until LoadStreamCaps replaces them once from the
 * host's capability text. RequestPost and NextTransportRetry share retryInterval_ and
 * transportFailures_: any non-zero status resets the failure count, while silence or a broken-off
 * body grows it.
 */
#include "control/common_channel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/param_value.h"

namespace norvane {
namespace {

// Names the method at the head of every RequestPost log message.
constexpr const char* kRequestPostMethod = "norvane::CToviCommonChannel::RequestPost";
constexpr const char* kParamObject = "/nvc-cgi/admin/param.fcgi";

// Milliseconds before the next request after a 200 or 204.
constexpr uint32_t kRetryAfterSuccess = 2000;
// The first wait after a transport failure; NextTransportRetry doubles it for each further one.
constexpr uint32_t kRetryAfterTransportFailure = 100;
// A device that stays unreachable is asked ever less often, up to this: one
// that comes back is still found within it, and hundreds of channels behind
// one failed switch do not flood it with connection attempts.
constexpr uint32_t kRetryTransportFailureMaximum = 2000;
// Wait after a 401, a 404 or any status RequestPost has no case for.
constexpr uint32_t kRetryAfterRefusal = 5000;
// Bounds of the doubled wait after a 500 or 503.
constexpr uint32_t kRetryServerErrorMinimum = 2000;
constexpr uint32_t kRetryServerErrorMaximum = 30000;
// Parameter replies are a few tens of kilobytes; reading stops here whatever
// the device keeps sending.
constexpr size_t kMaxReplyBytes = 1024 * 1024;

// Two ten-digit unsigned numbers and the 'x' fit the 32-byte buffer, so the text is never cut.
std::string SizeText(uint32_t width, uint32_t height) {
    char text[32];
    std::snprintf(text, sizeof text, "%ux%u", width, height);
    return text;
}

}  // namespace

// An empty current value stands both for a parameter missing from the reply and for one the device
// reports empty, and neither is sent. Example: a current resolution of 1280x720 and a wanted
// 1920x1080 give "&resolution=1920x1080", while a wanted 1280x720 gives an empty string.
std::string MakeUpdatePair(const std::string& key, const std::string& currentReply, const std::string& groupPrefix,
                           const std::string& wanted) {
    const std::string current = GetParamValue(currentReply, groupPrefix + "." + key);
    if (wanted.empty() || current.empty() || current == wanted)
        return {};
    return "&" + key + "=" + wanted;
}

// Example: channel 2 with the live stream gives "VideoCodec.Ch2.St1".
std::string VideoCodecGroup(uint32_t channelNumber, uint32_t streamIndex) {
    const char* suffix = streamIndex == kStreamLive ? ".St1" : streamIndex == kStreamRemote ? ".St2" : ".St0";
    return "VideoCodec.Ch" + std::to_string(channelNumber) + suffix;
}

// strtoul skips leading spaces and stops at the first non-digit, so "554/x" reads as 554. A
// negative text wraps to a huge value and fails the range check instead of becoming a port.
bool ParseStreamPort(const std::string& text, uint16_t& port) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (end == text.c_str() || value == 0 || value > 0xFFFF) {
        return false;
    }
    port = static_cast<uint16_t>(value);
    return true;
}

// Worked values: 0x7019 gives 25; an interval of 40 ms gives trunc(25 + 0.5) = 25; 33 ms gives
// trunc(30.3 + 0.5) = 30; 3000 ms gives trunc(0.83) = 0, which is lifted to 1. Only bits 12 to 15
// are tested, so any value whose fourth hex digit is 7 takes the rate branch.
uint32_t DecodeFrameRate(uint32_t frameRate) {
    if (frameRate == 0)
        return 1;
    if (((frameRate >> 12) & 0xf) == 7) {
        // 0x7000 alone would ask for 0 frames/s (and a key-frame interval of
        // -1); it is read like 0, the lowest rate.
        const uint32_t rate = frameRate & 0xfff;
        return rate != 0 ? rate : 1;
    }
    // Intervals beyond two seconds would round to 0 frames/s; the device's
    // lowest rate is the nearest it can do.
    return std::max<uint32_t>(1, static_cast<uint32_t>(std::trunc(1000.0 / frameRate + 0.5)));
}

// Sorting pointers leaves caps untouched, and the stable sort keeps the capability order among
// equal sizes, so the first listed of two equal entries wins. Width decides first. With 640x480,
// 1280x720 and 1920x1080 offered, a wanted 1024x768 gets 1280x720 although its height is lower,
// and a wanted 2560x1440 falls through to 1920x1080.
std::string ChooseResolution(const STREAM_CAPS& caps, uint32_t width, uint32_t height) {
    if (width == 0 || height == 0 || caps.resolutions.empty())
        return SizeText(width, height);
    std::vector<const STREAM_RESOLUTION*> offered;
    for (const STREAM_RESOLUTION& resolution : caps.resolutions)
        offered.push_back(&resolution);
    std::stable_sort(offered.begin(), offered.end(), [](const STREAM_RESOLUTION* a, const STREAM_RESOLUTION* b) {
        return a->width != b->width ? a->width < b->width : a->height < b->height;
    });
    for (const STREAM_RESOLUTION* resolution : offered) {
        if (resolution->width > width || (resolution->width == width && resolution->height >= height))
            return resolution->text;
    }
    return offered.back()->text;
}

// caps_ starts as the codec's defaults so BuildStreamUpdate has limits even before LoadStreamCaps
// runs.
CToviCommonChannel::CToviCommonChannel(IDriver* driver, uint32_t codecType)
    : CLoggerInstance(driver),
      codecType_(codecType),
      recursiveList_(driver->GetDeviceInfo().recursiveList),
      caps_(STREAM_CAPS::Defaults(codecType)),
      model_(driver->GetDeviceInfo().model),
      sender_(std::make_unique<Web::CHttpSender>(driver->GetDeviceInfo())) {
    const DEVICE_INFO& device = driver->GetDeviceInfo();
    char port[8];
    // A 16-bit port printed with %hu needs at most five digits, well within the eight-byte buffer.
    std::snprintf(port, sizeof port, "%hu", device.port);
    deviceText_ = "device " + device.address + ":" + port;
}

CToviCommonChannel::~CToviCommonChannel() = default;

// Unlike the other builders, this form is not compared with a current reply, so it is never empty.
// Example: group VideoCodec.Ch1.St0, codec h264 and value 0x7019 give
// "action=update&group=VideoCodec.Ch1.St0.h264&maxfps=25".
std::string CToviCommonChannel::BuildFrameRateUpdate(uint32_t frameRate) {
    return updatePrefix_ + GetGroupName() + "." + GetCodecName() +
           "&maxfps=" + std::to_string(DecodeFrameRate(frameRate));
}

// A zero port or an empty path leaves the caller's value in place; the port starts at 554.
void CToviCommonChannel::FillStreamLocation(uint16_t& port, std::string& path) const {
    if (rtspPort_ != 0) {
        port = rtspPort_;
    }
    if (!rtspPath_.empty()) {
        path = rtspPath_;
    }
}

// Nothing is sent while the channel is inactive, and the retry interval is then kept. Every path
// that does not return true ends at the shared tail, which empties the reply and closes the
// request. IsActive is checked again after each network step because a stop may arrive while the
// sender waits.
bool CToviCommonChannel::RequestPost(const std::string& form, std::string& reply) {
    const char* device = deviceText_.c_str();
    if (IsActive()) {
        Web::HTTP_REQUEST request("POST", kParamObject);
        request.body.assign(form.begin(), form.end());
        if (!sender_->SendRequest(request)) {
            // The sender gave up without a usable exchange; the failure count is not reset, so the
            // back-off keeps growing.
            retryInterval_ = NextTransportRetry();
        } else {
            const uint32_t status = sender_->StatusCode();
            // Any status means the device is there: the back-off starts over.
            const uint32_t failuresBefore = transportFailures_;
            if (status != 0)
                transportFailures_ = 0;
            switch (status) {
                case 200: {
                    if (!IsActive())
                        break;
                    std::vector<uint8_t> body;
                    // The body is read in chunks bounded both by what the sender reports available
                    // and by the room left under kMaxReplyBytes, all appended to one buffer. A
                    // zero from either call ends the loop.
                    while (IsActive() && body.size() < kMaxReplyBytes) {
                        const uint32_t available = sender_->GetAvailableSize();
                        if (available == 0)
                            break;
                        const size_t room = kMaxReplyBytes - body.size();
                        if (sender_->ReadChunk(body, static_cast<uint32_t>(std::min<size_t>(available, room)), false) ==
                            0)
                            break;
                    }
                    if (sender_->BodyFailed()) {
                        // Nothing may be built from part of a reply; the device
                        // is treated as unreachable until it answers whole.
                        if (IsActive()) {
                            // Undoes the reset above, so the broken body counts as one more
                            // failure in the running back-off rather than starting it over at 100
                            // ms.
                            transportFailures_ = failuresBefore;
                            LogThrottled(kLogWarning,
                                         "%s: %s broke off the response to \"%s\" request; the partial response "
                                         "is discarded",
                                         kRequestPostMethod, device, form.c_str());
                            retryInterval_ = NextTransportRetry();
                        }
                        break;
                    }
                    // A 200 with no body fails and keeps whatever retry interval the previous
                    // outcome set.
                    if (body.empty()) {
                        LogThrottled(kLogError, "%s: %s sent incorrect response for \"%s\" request. Response is empty",
                                     kRequestPostMethod, device, form.c_str());
                        break;
                    }
                    if (!IsActive())
                        break;
                    reply.assign(body.begin(), body.end());
                    sender_->CloseRequest();
                    retryInterval_ = kRetryAfterSuccess;
                    ResetThrottle();
                    return true;
                }
                // A 204 counts as success with an empty reply.
                case 204:
                    reply.clear();
                    sender_->CloseRequest();
                    retryInterval_ = kRetryAfterSuccess;
                    ResetThrottle();
                    return true;
                // Status 0 arrives when the request went out but no status could be read; it is
                // paced like a transport failure.
                case 0:
                    LogThrottled(kLogSuppressed, "%s: Cannot send request \"%s\" to %s", kRequestPostMethod,
                                 form.c_str(), device);
                    retryInterval_ = NextTransportRetry();
                    break;
                case 401:
                    LogThrottled(kLogError, "%s: %s is unable to process \"%s\" request: credentials are invalid",
                                 kRequestPostMethod, device, form.c_str());
                    retryInterval_ = kRetryAfterRefusal;
                    break;
                case 404:
                    LogThrottled(kLogError, "%s: The \"%s\" URL was not found on %s", kRequestPostMethod, form.c_str(),
                                 device);
                    retryInterval_ = kRetryAfterRefusal;
                    break;
                case 500:
                case 503:
                    LogThrottled(
                        kLogError,
                        "%s: %s returns \"500: Internal Server Error\" status during processing of \"%s\" request",
                        kRequestPostMethod, device, form.c_str());
                    {
                        // Doubled from what a single transport failure sets, not
                        // from the back-off, so a server error after an outage
                        // waits as it always did.
                        const uint32_t previous = failuresBefore > 0 ? kRetryAfterTransportFailure : retryInterval_;
                        // Example: after a success the interval is 2000, so a 500 waits 4000, and
                        // further ones wait 8000, 16000 and then 30000. Right after a transport
                        // failure, 100 doubles to 200 and the minimum lifts it to 2000. After a
                        // refusal, 5000 becomes 10000.
                        retryInterval_ = std::clamp(previous * 2, kRetryServerErrorMinimum, kRetryServerErrorMaximum);
                    }
                    break;
                default:
                    LogThrottled(kLogError, "%s: %s is unable to process \"%s\" request. HTTP status code is %u",
                                 kRequestPostMethod, device, form.c_str(), status);
                    retryInterval_ = kRetryAfterRefusal;
                    break;
            }
        }
    }
    // CloseRequest also raises the sender's cancellation flag; the next SendRequest clears it.
    reply.clear();
    sender_->CloseRequest();
    return false;
}

// The counter stops at 0xFFFF so it cannot wrap, and the shift stops at 5, where 100 << 5 = 3200
// is cut to 2000. The shift uses the count from before this failure, so the first failure waits
// 100 ms.
uint32_t CToviCommonChannel::NextTransportRetry() {
    // 100, 200, 400, 800, 1600, then 2000 ms while the failures go on.
    const uint32_t shift = std::min<uint32_t>(transportFailures_, 5);
    if (transportFailures_ < 0xFFFF)
        ++transportFailures_;
    return std::min(kRetryAfterTransportFailure << shift, kRetryTransportFailureMaximum);
}

void CToviCommonChannel::LoadStreamCaps(IDriver* driver) {
    // capsLoaded_ is set before the text is fetched, so an empty or unmatched text is not asked
    // for again and the defaults stay.
    if (capsLoaded_)
        return;
    capsLoaded_ = true;
    // Picks the driver's custom parameter that holds this codec's capability text.
    const uint32_t kind = codecType_ == kChannelCodecMJPEG ? 8 : codecType_ == kChannelCodecMPEG4 ? 9 : 7;
    std::string text;
    driver->GetCustomParameter(text, kind);
    caps_ = STREAM_CAPS::Defaults(codecType_);
    if (text.empty())
        return;
    // Only the entry for this channel's codec name is taken; without one the defaults remain.
    if (const auto found = FindStreamCaps(text, ChannelCodecName(codecType_)))
        caps_ = *found;
}

// Example: on an h264 channel, a reply whose standard is mjpeg and whose enable is yes gives
// "action=update&group=VideoCodec.Ch1.St0&standard=h264". A reply with neither parameter gives an
// empty form.
std::string CToviCommonChannel::BuildCodecUpdate(const std::string& currentReply) {
    const std::string group = GetGroupName();
    const std::string pairs = MakeUpdatePair("standard", currentReply, group, GetCodecName()) +
                              MakeUpdatePair("enable", currentReply, group, "yes");
    return pairs.empty() ? std::string() : updatePrefix_ + group + pairs;
}

// An empty current reply yields an empty form, since nothing could be compared. The parameters go
// to the codec's own subgroup, such as VideoCodec.Ch1.St0.h264.
std::string CToviCommonChannel::BuildStreamUpdate(const std::string& currentReply, const STREAM_SETTINGS& settings) {
    if (currentReply.empty())
        return {};
    const std::string group = GetGroupName() + "." + GetCodecName();
    const uint32_t framesPerSecond = DecodeFrameRate(settings.frameRate);

    std::vector<std::pair<const char*, std::string>> wanted;
    wanted.emplace_back("resolution", ChooseResolution(caps_, settings.width, settings.height));
    if (codecType_ == kChannelCodecMJPEG) {
        wanted.emplace_back("quality", std::to_string(ScaleToRange(caps_.quality, settings.quality)));
    } else {
        // The device's qvalue runs the other way: 1 is the best picture.
        uint32_t qvalue = ScaleToRange(caps_.quality, 101 - std::min<uint32_t>(100, settings.quality));
        // For these models qvalue is rounded to the nearest multiple of 64: 40 becomes 64 and 20
        // becomes 0, and the clamp then brings the result into the quality range.
        if (model_.find("IPN") != std::string::npos || model_.find("IPX") != std::string::npos)
            qvalue = ClampToRange(caps_.quality, (qvalue + 32) & ~uint32_t{63});
        wanted.emplace_back("qvalue", std::to_string(qvalue));
        wanted.emplace_back("bitratectrl", "vbr");
        // The bit rate scaled from quality is rounded down to a multiple of 128 and never goes
        // below 128: 1000 gives 896 and 100 gives 128, before the clamp to the bit-rate range.
        const uint32_t bitRate = std::max<uint32_t>(1, ScaleToRange(caps_.bitRate, settings.quality) / 128) * 128;
        wanted.emplace_back("maxbitrate", std::to_string(ClampToRange(caps_.bitRate, bitRate)));
    }
    // Frame-rate values 0 and 1 leave maxfps and pcount as the device has them.
    if (settings.frameRate > 1) {
        wanted.emplace_back("maxfps", std::to_string(framesPerSecond));
        if (codecType_ != kChannelCodecMJPEG)
            wanted.emplace_back("pcount", std::to_string(ClampToRange(caps_.keyFrameInterval, framesPerSecond - 1)));
    }

    std::string pairs;
    for (const auto& [key, value] : wanted)
        pairs += MakeUpdatePair(key, currentReply, group, value);
    return pairs.empty() ? std::string() : updatePrefix_ + group + pairs;
}

}  // namespace norvane
