/*
 * Drives one device channel's multicast video, either as the primary receiver, which configures
 * the device's stream, or as a secondary one, which only reads it. Before each session the base
 * loop calls PrepareStream. Under requestMutex_ it posts a parameter list request and reads the
 * stream's path and port from the reply. When primary, it also pushes codec and stream updates,
 * with the group's output switched off around them. FillSessionSettings hands that path and port
 * to the RTSP session, whose description arrives in SdpInfoReceived, which picks a depacketizer
 * and joins the multicast group; OnPacket then feeds each RTP packet to the current depacketizer
 * under parserMutex_.
 */
#include "media/multicast_channel_rtsp.h"

#include <cstdlib>

#include "base/param_value.h"
#include "control/stream_caps.h"
#include "media/h264_media_parser.h"
#include "media/jpeg_media_parser.h"
#include "media/mpeg4_media_parser.h"
#include "media/rtsp_request.h"
#include "media/rtsp_text.h"

namespace norvane {
namespace {

constexpr const char* kSdpMethod = "norvane::CToviMulticastChannelRTSP::SdpInfoReceived";

// Maps the stream index to the RTP group under the server prefix: the live stream gives ".RTP1",
// the remote one ".RTP2" and any other index ".RTP0".
std::string RtpGroupSuffix(std::uint32_t streamIndex) {
    return streamIndex == kStreamLive ? ".RTP1" : streamIndex == kStreamRemote ? ".RTP2" : ".RTP0";
}

// rfind starting at position 0 can only match at the very start, so this is a prefix test; an
// empty prefix always matches.
bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

CToviMulticastChannelRTSP::CToviMulticastChannelRTSP(IDriver* driver, std::uint32_t channelNumber,
                                                     ipcapture::IVideoCaptureSink* sink, std::uint32_t codecType,
                                                     bool primary)
    : CBaseMulticastRTSPChannel(channelNumber, driver, sink),
      CToviCommonChannel(driver, codecType),
      primary_(primary && codecType != 0) {
    // Default path, e.g. "ch2_multicast_firststream" for channel 2, kept until a reply gives a
    // usable stream location.
    rtspPath_ = "ch" + std::to_string(channelNumber) + "_multicast_firststream";
}

CToviMulticastChannelRTSP::~CToviMulticastChannelRTSP() {
    // The thread and the receiver feed the parser: both end before it goes.
    Stop();
    CloseAll();
}

std::string CToviMulticastChannelRTSP::GetGroupName() {
    return VideoCodecGroup(GetChannelNumber(), Settings().streamIndex);
}

std::string CToviMulticastChannelRTSP::GetCodecName() {
    switch (codecType_) {
        case kChannelCodecMJPEG:
            return "mjpeg";
        case kChannelCodecMPEG4:
            return "mpeg4";
        case kChannelCodecH264:
            return "h264";
        default:
            // Codec types other than the three known ones give an empty name.
            return {};
    }
}

bool CToviMulticastChannelRTSP::SetMaxFrameRate(std::uint32_t frameRate) {
    // A secondary receiver takes the stream as another recorder set it.
    if (!primary_) {
        return false;
    }
    const std::string form = BuildFrameRateUpdate(frameRate);
    std::string reply;
    // Shares requestMutex_ with PrepareStream, so a frame-rate post never lands between the steps
    // of a stream update.
    std::lock_guard<std::mutex> guard(requestMutex_);
    return RequestPost(form, reply);
}

void CToviMulticastChannelRTSP::FillSessionSettings(RtspClientSettings& settings) {
    FillStreamLocation(settings.port, settings.path);
}

std::string CToviMulticastChannelRTSP::StreamPrefix(const std::string& reply) const {
    // Example for channel 3: if the reply holds "Server.RTSP.S3.port" the prefix is
    // "Server.RTSP.S3", otherwise "Server.RTSP.S0.Ch3".
    const std::string channel = std::to_string(const_cast<CToviMulticastChannelRTSP*>(this)->GetChannelNumber());
    const std::string single = "Server.RTSP.S" + channel;
    if (!GetParamValue(reply, single + ".port").empty()) {
        return single;
    }
    return "Server.RTSP.S0.Ch" + channel;
}

void CToviMulticastChannelRTSP::ReadStreamLocation(const std::string& reply, const std::string& prefix) {
    const std::string url = GetParamValue(reply, prefix + RtpGroupSuffix(Settings().streamIndex) + ".url");
    if (!url.empty()) {
        // A location that cannot go into a request line leaves the stream's
        // path as it was.
        if (const auto path = rtsp_request::StreamPath(url)) {
            rtspPath_ = *path;
        } else {
            LogThrottled(kLogWarning, "%s: Stream location of device %s holds a control character; path \"%s\" kept",
                         "norvane::CToviMulticastChannelRTSP::ReadStreamLocation", DeviceName().c_str(),
                         rtspPath_.c_str());
        }
    }
    // The port sits directly under the prefix, not under the RTP group, and is only handed to
    // ParseStreamPort when the reply has a value for it.
    const std::string port = GetParamValue(reply, prefix + ".port");
    if (!port.empty()) {
        (void)ParseStreamPort(port, rtspPort_);
    }
}

bool CToviMulticastChannelRTSP::PrepareStream() {
    // Held for the whole preparation, so the list request, switch-off, updates and switch-on go
    // out as one uninterrupted sequence.
    std::lock_guard<std::mutex> guard(requestMutex_);
    if (Driver() != nullptr && primary_) {
        LoadStreamCaps(Driver());
    }
    // With recursiveList_ the request asks for every server sub-group (".S*") and, when primary,
    // every parameter of the codec group (".*"); without it only the named groups are listed.
    std::string list = listPrefix_ + "Server.RTSP" + (recursiveList_ ? ".S*" : "");
    if (primary_) {
        list += "," + GetGroupName() + (recursiveList_ ? ".*" : "");
    }
    std::string reply;
    if (!RequestPost(list, reply)) {
        return false;
    }
    const std::string prefix = StreamPrefix(reply);
    ReadStreamLocation(reply, prefix);
    const std::string group = prefix + RtpGroupSuffix(Settings().streamIndex);
    const std::string enable = GetParamValue(reply, group + ".enable");
    // An absent enable parameter means the reply has no such RTP group; only the exact value "yes"
    // counts as on.
    const bool hasGroup = !enable.empty();
    const bool enabled = enable == "yes";
    if (!primary_) {
        // Another recorder owns the stream: nothing is sent while its output
        // is off, so there is no session to open yet.
        return !hasGroup || enabled;
    }

    const std::string codecUpdate = BuildCodecUpdate(reply);
    const std::string streamUpdate = BuildStreamUpdate(reply, Settings());
    const bool changes = !codecUpdate.empty() || !streamUpdate.empty();
    std::string updateReply;
    // A running output is switched off only when there is something to change; a failed switch-off
    // returns before any update is sent.
    if (hasGroup && enabled && changes && !RequestPost(updatePrefix_ + group + "&enable=no", updateReply)) {
        return false;
    }
    bool updated = true;
    // The codec update goes first; once a post fails, the later one is skipped.
    for (const std::string* update : {&codecUpdate, &streamUpdate}) {
        if (updated && !update->empty()) {
            updated = RequestPost(*update, updateReply);
        }
    }
    // No enable request when the group is absent or was on and left unchanged. Example: group on
    // with a codec change sends off, codec update, on; group off with no change sends only the on
    // request.
    if (!hasGroup || (enabled && !changes)) {
        return updated;
    }
    // Switched on even after a failed update: other receivers of the group
    // must not lose the stream because this one could not change it.
    const bool switchedOn = RequestPost(updatePrefix_ + group + "&enable=yes", updateReply);
    return updated && switchedOn;
}

bool CToviMulticastChannelRTSP::SdpInfoReceived(const SdpDescription& description) {
    const MediaDescription* media = description.Media(kMediaKindVideo);
    const std::string device = DeviceName();
    if (media == nullptr || media->address.empty()) {
        Driver()->Log(kLogError,
                      "%s: RTSP response doesn't contain connection data section. RTP multicast stream cannot be "
                      "started for device %s",
                      kSdpMethod, device.c_str());
        return false;
    }
    if (media->port == 0) {
        Driver()->Log(kLogError,
                      "%s: RTSP response doesn't contain correct streaming port in media section. RTP multicast "
                      "stream cannot be started for device %s",
                      kSdpMethod, device.c_str());
        return false;
    }
    // Matched by prefix on the lower-cased encoding name; an empty name falls to the JPEG
    // depacketizer.
    const std::string encoding = rtsp_text::ToLower(media->encoding);
    std::shared_ptr<CRTPMediaParser> parser;
    if (encoding.empty() || StartsWith(encoding, "jpeg")) {
        parser = std::make_shared<CJpegRTPMediaParser>(Driver());
    } else if (StartsWith(encoding, "h264")) {
        parser = std::make_shared<CH264RTPMediaParser>(Driver());
    } else if (StartsWith(encoding, "mpeg4") || StartsWith(encoding, "mp4v")) {
        parser = std::make_shared<CMpeg4RTPMediaParser>(Driver());
    } else {
        Driver()->Log(kLogError, "%s: Unable to handle RTP video data from device %s - unexpected payload type \"%s\"",
                      kSdpMethod, device.c_str(), media->encoding.c_str());
        return false;
    }
    // The new parser is fully configured before it is published, so OnPacket never sees one
    // without its client or parameter sets.
    parser->SetClient(this);
    parser->SetParameterSets(description.sps, description.pps, description.config);
    {
        std::lock_guard<std::mutex> guard(parserMutex_);
        parser_ = std::move(parser);
    }
    if (!JoinGroup(media->address, media->port)) {
        return false;
    }
    // Reached only once the group is joined, so throttling of LogThrottled messages restarts with
    // each working session.
    ResetThrottle();
    return true;
}

void CToviMulticastChannelRTSP::OnPacket(const CRTPPacket& packet) {
    // Packets that arrive before the first description find no parser and are dropped.
    std::lock_guard<std::mutex> guard(parserMutex_);
    if (parser_ != nullptr) {
        parser_->ProcessPacket(packet);
    }
}

}  // namespace norvane
