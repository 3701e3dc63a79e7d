#pragma once
// The device side of a camera audio input: switches the input on, chooses a
// G.711 codec (A-law preferred), sets 8000 Hz sampling and the volume, finds
// the RTSP stream that carries the audio, and (as a multicast primary
// receiver) includes the audio in the device's multicast stream. Owns the
// RTP audio parser that both audio channel kinds feed.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "audio/rtp_audio_parser.h"
#include "base/idriver.h"
#include "base/logging.h"
#include "control/http_sender.h"

namespace norvane {

// "&key=wanted" when `reply` holds group.key with a value other than
// `wanted`; empty when it already holds it, when the key is absent or when
// `wanted` is empty.
std::string AudioChangeItem(const std::string& reply, const std::string& group, const std::string& key,
                            const std::string& wanted);

// The codec named by a list reply's "<group>.adc.codec" when it is "alaw" or
// "ulaw"; otherwise empty (ask the device what it allows).
std::string CurrentG711Codec(const std::string& listReply, const std::string& inputGroup);
// From a query reply's ".adc.codec" value ("enum|rw|a,b,c"): "alaw" when
// allowed, else "ulaw" when allowed, else empty.
std::string ChooseG711Codec(const std::string& queryReply, const std::string& inputGroup);

class CToviAudioRTSPCommonChannel : public CLoggerInstance, public IAudioParserClient {
public:
    using VolumeSource = std::function<std::uint16_t()>;

    static constexpr const char* kListPrefix = "action=list&group=";
    static constexpr const char* kQueryPrefix = "action=query&group=";
    static constexpr const char* kUpdatePrefix = "action=update&group=";

    // `volume` reads the input volume from the settings file at each set-up
    // (none: 255).
    CToviAudioRTSPCommonChannel(IDriver* driver, std::uint32_t deviceInput, std::uint32_t hostChannelId, bool multicast,
                                VolumeSource volume);
    ~CToviAudioRTSPCommonChannel() override;

    bool UnicastSetUp();
    // Primary: prepares the device's multicast stream; otherwise only finds
    // the stream, once.
    bool MulticastSetUp(bool primary);

    // Cancels a parameter request in flight (from the stopping thread).
    void AbortRequests();

    const std::string& CodecName() const { return codecName_; }
    const std::string& StreamPath() const { return streamPath_; }
    std::uint16_t RtspPort() const { return rtspPort_; }
    bool StreamFound() const { return streamFound_; }
    // The parser is fed on the receiving thread and flushed or given a new
    // format on others; these take its lock.
    void FeedParser(const CRTPPacket& packet);
    // Hands over what was collected; gives up after the device's time-out
    // when the parser is held by a hand-over the host does not return from.
    void FlushParser();
    void SetParserFormat(const AudioFormat& format);
    AudioFormat ParserFormat();

protected:
    // True once the channel is being stopped: requests are no longer sent.
    virtual bool IsChannelStopping() = 0;
    // Port and path for the session.
    void FillStreamLocation(std::uint16_t& port, std::string& path) const;

    IDriver* CommonDriver() const { return driver_; }

private:
    // POSTs `form` (nothing for an empty one); true on 2xx with the reply.
    bool Request(const std::string& form, std::string& reply);
    bool ChooseCodec(const std::string& listReply);
    bool LookUpStream(const std::string& reply, bool unicast);
    std::string AdcUpdate(const std::string& reply) const;
    std::string InputUpdate(const std::string& reply, std::uint16_t volume) const;
    std::uint16_t ReadVolume() const;
    void StartParser();

    const std::string listPrefix_ = kListPrefix;
    const std::string queryPrefix_ = kQueryPrefix;
    const std::string updatePrefix_ = kUpdatePrefix;
    const std::string inputGroup_;
    const bool recursiveList_;
    std::unique_ptr<Web::CHttpSender> sender_;
    std::uint16_t volume_ = 255;
    // The parser hands frames to the host under it; a stop waits for it only
    // up to the device time-out (FlushParser), not without bound behind a
    // host that stalls in its sink.
    std::mutex parserMutex_;
    CBaseRTPAudioParser parser_;  // guarded by parserMutex_
    std::string codecName_;
    bool streamFound_ = false;
    std::uint16_t rtspPort_ = 554;
    std::string streamPath_;

    IDriver* driver_;
    const std::uint32_t deviceInput_;
    VolumeSource volumeSource_;
    std::string deviceText_;
};

}  // namespace norvane
