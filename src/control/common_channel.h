#pragma once

// The part of a live video channel that talks to the device's parameter
// interface: posting list and update forms, pacing retries by the last
// outcome, loading the stream's limits from the capability text the host
// keeps, and turning the host's stream settings into an update form.

#include <cstdint>
#include <memory>
#include <string>

#include "base/device_info.h"
#include "base/idriver.h"
#include "base/logging.h"
#include "control/http_sender.h"
#include "control/stream_caps.h"

namespace norvane {

// "&key=wanted" when the reply holds `groupPrefix`.`key` with a non-empty
// value that differs from a non-empty `wanted`; otherwise empty, so only
// parameters that exist on the device and change are sent.
std::string MakeUpdatePair(const std::string& key, const std::string& currentReply, const std::string& groupPrefix,
                           const std::string& wanted);

// Frames per second of the host's frame-rate value: 0 is 1 frame/s,
// 0x7000 | n is n frames/s, anything else a frame interval in milliseconds.
// Never below 1.
uint32_t DecodeFrameRate(uint32_t frameRate);

// "VideoCodec.Ch<n>.St<i>": the parameter group of a channel's stream
// (recording, live or remote; any other index is the recording stream's).
std::string VideoCodecGroup(uint32_t channelNumber, uint32_t streamIndex);

// A port text the device gives, into `port`: false, and `port` left alone,
// for a text with no number or a number that is no port (0, above 65535)
// rather than a wrapped one.
bool ParseStreamPort(const std::string& text, uint16_t& port);

// The offered resolution text for a wanted size: the smallest offered one
// that is not smaller (by width, then height), else the largest; "WxH" of the
// wanted size when nothing is offered or a dimension is zero.
std::string ChooseResolution(const STREAM_CAPS& caps, uint32_t width, uint32_t height);

class CToviCommonChannel : public CLoggerInstance {
public:
    static constexpr const char* kListPrefix = "action=list&group=";
    static constexpr const char* kUpdatePrefix = "action=update&group=";
    // What a parameter reply says about a group the device does not have.
    static constexpr const char* kGroupNotFound = "#401|BAD REQUEST|list|not found group parameter|";

    CToviCommonChannel(IDriver* driver, uint32_t codecType);
    ~CToviCommonChannel() override;

    // False once the channel has been told to stop.
    virtual bool IsActive() = 0;
    // "VideoCodec.Ch<n>.St<i>".
    virtual std::string GetGroupName() = 0;
    // "h264", "mjpeg" or "mpeg4".
    virtual std::string GetCodecName() = 0;
    // The update form for the wanted settings; empty when nothing changes.
    virtual std::string BuildStreamUpdate(const std::string& currentReply, const STREAM_SETTINGS& settings);
    // The update form that selects this channel's codec and enables the
    // stream; empty when both already hold.
    virtual std::string BuildCodecUpdate(const std::string& currentReply);

    // The update form that caps this channel's frame rate at the host's
    // frame-rate value (DecodeFrameRate).
    std::string BuildFrameRateUpdate(uint32_t frameRate);
    // The stream's RTSP port and path as discovered, each where known, over
    // what `port` and `path` hold.
    void FillStreamLocation(uint16_t& port, std::string& path) const;

    // POSTs `form` to the parameter interface. True with the reply text (empty
    // for a 204); false with an empty reply. Sets the retry interval.
    bool RequestPost(const std::string& form, std::string& reply);
    // Reads this codec's limits from the host's capability text, once.
    void LoadStreamCaps(IDriver* driver);

    uint32_t RetryInterval() const { return retryInterval_; }
    // Transport failures (no answer, or an answer broken off) since the
    // device last answered.
    uint32_t TransportFailures() const { return transportFailures_; }
    const STREAM_CAPS& StreamCaps() const { return caps_; }
    bool StreamCapsLoaded() const { return capsLoaded_; }
    uint32_t CodecType() const { return codecType_; }
    bool RecursiveList() const { return recursiveList_; }
    Web::CHttpSender& Sender() { return *sender_; }

protected:
    const std::string listPrefix_ = kListPrefix;
    const std::string updatePrefix_ = kUpdatePrefix;
    const uint32_t codecType_;
    const bool recursiveList_;
    STREAM_CAPS caps_;
    bool capsLoaded_ = false;
    const std::string model_;
    std::unique_ptr<Web::CHttpSender> sender_;
    uint32_t retryInterval_ = 1000;
    uint16_t rtspPort_ = 554;
    std::string rtspPath_;

private:
    // The retry interval after one more transport failure.
    uint32_t NextTransportRetry();

    // "device <address>:<port>", as the messages name it.
    std::string deviceText_;
    uint32_t transportFailures_ = 0;
};

}  // namespace norvane
