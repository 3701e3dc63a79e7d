#include "media/common_channel_rtsp.h"

#include <cstdlib>

#include "base/param_value.h"
#include "media/rtsp_request.h"

namespace norvane {

CCommonChannelRTSP::CCommonChannelRTSP(IDriver* driver, std::uint32_t channelNumber, ipcapture::IVideoCaptureSink* sink,
                                       std::uint32_t codecType)
    : CBaseRTSPChannel(channelNumber, driver, sink), CToviCommonChannel(driver, codecType) {
    rtspPath_ = "ch" + std::to_string(channelNumber) + "_unicast_firststream";
    // Interrupt's cancellation must also reach a request the thread starts
    // after it.
    Sender().SetStopEvent(&StopEvent());
}

CCommonChannelRTSP::~CCommonChannelRTSP() {
    Stop();
    CloseHandlers();
}

std::string CCommonChannelRTSP::GetGroupName() {
    return VideoCodecGroup(GetChannelNumber(), Settings().streamIndex);
}

void CCommonChannelRTSP::Interrupt() {
    // A parameter request in flight would hold the stop for its whole time-out.
    Sender().CloseRequest();
}

bool CCommonChannelRTSP::SetMaxFrameRate(std::uint32_t frameRate) {
    const std::string form = BuildFrameRateUpdate(frameRate);
    std::string reply;
    std::lock_guard<std::mutex> guard(requestMutex_);
    return RequestPost(form, reply);
}

void CCommonChannelRTSP::FillSessionSettings(RtspClientSettings& settings) {
    FillStreamLocation(settings.port, settings.path);
    // The channel only prepares the stream again once this session failed to
    // start or died, and a device that restarted may serve its stream on
    // another port or path by then: look again before the next session.
    streamDiscovered_ = false;
}

bool CCommonChannelRTSP::DiscoverStream() {
    std::string reply;
    if (!RequestPost(listPrefix_ + "Server.RTSP" + (recursiveList_ ? ".S*" : ""), reply)) {
        return false;
    }
    const std::string channel = std::to_string(GetChannelNumber());
    const std::string single = "Server.RTSP.S" + channel;
    const std::string multi = "Server.RTSP.S0.Ch" + channel;
    const std::uint32_t stream = Settings().streamIndex;
    const std::string suffix = std::string(".Unicast") + (stream == kStreamLive     ? ".RTP1.url"
                                                          : stream == kStreamRemote ? ".RTP2.url"
                                                                                    : ".RTP0.url");
    std::string port = GetParamValue(reply, single + ".port");
    if (port.empty()) {
        port = GetParamValue(reply, multi + ".port");
    }
    std::string url = GetParamValue(reply, single + suffix);
    if (url.empty()) {
        url = GetParamValue(reply, multi + suffix);
    }
    if (!url.empty()) {
        // A location that cannot go into a request line leaves the stream's
        // path as it was.
        if (const auto path = rtsp_request::StreamPath(url)) {
            rtspPath_ = *path;
        } else {
            LogThrottled(kLogWarning, "%s: Stream location of device %s holds a control character; path \"%s\" kept",
                         "norvane::CCommonChannelRTSP::DiscoverStream", DeviceName().c_str(), rtspPath_.c_str());
        }
    }
    if (!port.empty()) {
        (void)ParseStreamPort(port, rtspPort_);
    }
    return true;
}

bool CCommonChannelRTSP::PrepareStream() {
    std::lock_guard<std::mutex> guard(requestMutex_);
    if (Driver() != nullptr) {
        LoadStreamCaps(Driver());
    }
    if (!streamDiscovered_) {
        if (!DiscoverStream()) {
            return false;
        }
        streamDiscovered_ = true;
    }
    std::string reply;
    if (!RequestPost(listPrefix_ + GetGroupName() + (recursiveList_ ? ".*" : ""), reply)) {
        return false;
    }
    bool result = true;
    const std::string codecUpdate = BuildCodecUpdate(reply);
    if (!codecUpdate.empty()) {
        std::string updateReply;
        if (!RequestPost(codecUpdate, updateReply)) {
            return false;
        }
    }
    const std::string streamUpdate = BuildStreamUpdate(reply, Settings());
    if (!streamUpdate.empty()) {
        std::string updateReply;
        result = RequestPost(streamUpdate, updateReply);
    }
    return result;
}

}  // namespace norvane
