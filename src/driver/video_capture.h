#pragma once
// The host-facing video object of a driver: one slot per device channel,
// each holding the channel's four streams and an auxiliary channel.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/channel_interfaces.h"
#include "base/idriver.h"
#include "base/spin_lock.h"
#include "fennocap/video_capture.h"

namespace norvane {

inline constexpr uint32_t kStreamsPerChannel = 4;

class CIPVideoCapture : public ipcapture::IIPVideoCaptureEx2 {
public:
    CIPVideoCapture(IVideoChannelCreator* creator, uint32_t channelCount);
    ~CIPVideoCapture() override;
    CIPVideoCapture(const CIPVideoCapture&) = delete;
    CIPVideoCapture& operator=(const CIPVideoCapture&) = delete;

    uint32_t GetChannelCount() override;
    bool OpenChannel(uint32_t index, ipcapture::IVideoCaptureSink* sink,
                     ipcapture::IChannelParameters* parameters) override;
    bool CloseChannel(uint32_t index) override;
    bool ChangeChannel(uint32_t index, ipcapture::IVideoSize* size, uint32_t frameRate) override;
    void* GetReservedVideo() override { return nullptr; }
    bool GetChannelState(uint32_t index, uint32_t* state, uint32_t* detail, char* text, uint32_t textFlag) override;
    bool SetProperty(const char* name, void* value, uint32_t valueType) override;
    bool GetProperty(const char* name, void* value, uint32_t valueType) override;
    bool QueryChannelOptionB(uint32_t index) override;
    bool QueryChannelOptionA(uint32_t index) override;
    bool OpenStream(uint32_t index, uint32_t stream, ipcapture::IVideoCaptureSink* sink,
                    ipcapture::IChannelParameters* parameters) override;
    bool CloseStream(uint32_t index, uint32_t stream) override;

    bool EdgeStorageState() const { return edgeStorageState_.load(); }
    IEdgeStorageHandler* EdgeStorageHandler();

private:
    // A host thread may close a channel while another still uses it: every
    // user holds its own reference, so the last one to let go destroys it.
    using ChannelRef = std::shared_ptr<ICameraChannel>;

    struct Slot {
        std::array<ChannelRef, kStreamsPerChannel> streams{};
        ChannelRef auxiliary;
    };

    // Stream entry 0 of `index`, copied under the lock; none when out of
    // range or empty.
    ChannelRef PrimaryChannel(uint32_t index);
    // The handler, created on first need under the lock; none while edge
    // storage is off or the creator offers none.
    IEdgeStorageHandler* EdgeStorageHandlerForOpen();

    IVideoChannelCreator* creator_;
    CSpinLock lock_;
    std::vector<Slot> slots_;
    std::atomic<bool> edgeStorageState_{false};
    // Guarded by lock_; once created it lives as long as this object.
    std::unique_ptr<IEdgeStorageHandler> edgeStorageHandler_;
};

// The stream settings for `streamIndex` from the host's channel parameters;
// absent host objects leave their fields 0.
STREAM_SETTINGS BuildStreamSettings(ipcapture::IChannelParameters* parameters, uint32_t streamIndex);

}  // namespace norvane
