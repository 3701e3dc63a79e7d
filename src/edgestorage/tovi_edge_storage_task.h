#pragma once
// The edge storage task of this device family: the card's adrdownload.cgi
// interface (summary, search with its paged results, replay URIs) and the
// replay of each recording over RTSP.

#include <cstdint>
#include <set>
#include <string>

#include "control/http_sender.h"
#include "edgestorage/card_replies.h"
#include "edgestorage/edge_storage_task.h"

namespace norvane {

class CToviEdgeStorageTask : public CBaseRTSPEdgeStorageTask {
public:
    // A card that has not recorded the wanted time yet is asked again after
    // this long, at most kMaxCardPolls times.
    static constexpr std::uint32_t kCardPollMinutes = 15;
    static constexpr std::uint32_t kMaxCardPolls = 48;

    CToviEdgeStorageTask(IDriver* driver, IEdgeStorageTaskUser* user);
    ~CToviEdgeStorageTask() override;

    void StartTask(std::uint32_t channelNumber, std::uint64_t begin, std::uint64_t end) override;
    bool ProcessTaskItem(std::uint64_t* position) override;
    void StopTask() override;

    // IRTSPClientUser
    bool SdpInfoReceived(const SdpDescription& description) override;

    // Tests shorten the card poll interval.
    void SetCardPollInterval(std::uint32_t milliseconds) { cardPollMs_ = milliseconds; }

    bool Tovi_GetSummary(CardSummary& summary);
    bool Tovi_FindRecording(std::uint64_t begin, std::uint64_t end, CardSearch& search);
    bool Tovi_GetRecordingSearchResults(const CardSearch& search, std::set<CardRecording>& recordings);
    bool Tovi_GetReplayUri(const std::string& token, std::string& uri);

private:
    enum class Outcome { kDone, kKeep, kStopped };
    // One GET through the task's sender; the status is kept in lastStatus_.
    bool RequestGet(const std::string& path, std::string& body);
    Outcome PlayInterval();
    // False when the recording failed to play.
    bool PlayRecording(const CardRecording& recording);
    void LogRecordingProcessingState(const CardRecording& recording, int state, std::uint64_t since);
    void LogUnparsable(const char* method, const std::string& path, const std::string& body, CardReplyStatus status);

    Web::CHttpSender sender_;
    std::uint32_t lastStatus_ = 0;
    std::string replayUri_;
    std::set<std::string> played_;
    std::uint64_t* handlerPosition_ = nullptr;
    std::uint32_t cardPollMs_ = kCardPollMinutes * 60 * 1000;
};

}  // namespace norvane
