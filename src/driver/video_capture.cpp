/*
 * CIPVideoCapture maps each host channel index to a slot of stream channels plus an auxiliary
 * channel. Each channel is made by the creator, wrapped in a shared_ptr and started outside the
 * spin lock, then swapped into its slot under the lock. Any channel displaced by the swap is
 * stopped after the lock is released. Readers copy the shared_ptr under the lock and call into it
 * outside the lock. The host's EdgeStorageState property enables a handler that is created lazily
 * at open; channels are registered with it on open and removed on close.
 */
#include "driver/video_capture.h"

#include <strings.h>

#include <utility>

namespace norvane {

namespace {

constexpr const char* kEdgeStorageProperty = "EdgeStorageState";

// Stops the channel now; it is destroyed when the last host thread that
// still holds it lets go (usually right here).
void StopAndRelease(std::shared_ptr<ICameraChannel>& channel) {
    if (channel != nullptr) {
        // Stop runs before reset, so the channel stops at once even if other threads keep it alive
        // a little longer.
        channel->Stop();
        channel.reset();
    }
}

// Owns what the creator made from this call on; none stays none.
std::shared_ptr<ICameraChannel> Adopt(ICameraChannel* channel) {
    try {
        return std::shared_ptr<ICameraChannel>(channel);
    } catch (...) {
        delete channel;  // the reference count could not be allocated
        return nullptr;
    }
}

}  // namespace

STREAM_SETTINGS BuildStreamSettings(ipcapture::IChannelParameters* parameters, uint32_t streamIndex) {
    STREAM_SETTINGS settings;
    settings.streamIndex = streamIndex;
    if (parameters == nullptr) {
        return settings;
    }
    // Width and height come only from a size object; the codec is taken from the format even when
    // no size is present.
    if (ipcapture::IVideoFormat* format = parameters->GetFormat()) {
        if (ipcapture::IVideoSize* size = format->GetSize()) {
            settings.width = size->GetWidth();
            settings.height = size->GetHeight();
        }
        settings.codec = format->GetCodec();
    }
    if (ipcapture::IFrameRate* rate = parameters->GetRate()) {
        settings.frameRate = rate->GetFrameRate();
        settings.quality = rate->GetQuality();
    }
    return settings;
}

CIPVideoCapture::CIPVideoCapture(IVideoChannelCreator* creator, uint32_t channelCount)
    : creator_(creator), slots_(channelCount) {}

CIPVideoCapture::~CIPVideoCapture() {
    // Each slot is closed before the handler is destroyed, because CloseChannel calls
    // RemoveChannel on that handler.
    for (uint32_t index = 0; index < slots_.size(); ++index) {
        CloseChannel(index);
    }
    edgeStorageHandler_.reset();
}

uint32_t CIPVideoCapture::GetChannelCount() {
    CSpinLockGuard guard(lock_);
    return static_cast<uint32_t>(slots_.size());
}

IEdgeStorageHandler* CIPVideoCapture::EdgeStorageHandler() {
    CSpinLockGuard guard(lock_);
    return edgeStorageHandler_.get();
}

IEdgeStorageHandler* CIPVideoCapture::EdgeStorageHandlerForOpen() {
    // The flag is checked before the lock, so nothing is created while edge storage is off;
    // turning it on later creates the handler at the next open.
    if (!edgeStorageState_.load()) {
        return nullptr;
    }
    CSpinLockGuard guard(lock_);
    // Two host threads opening channels at once must not both create one.
    if (edgeStorageHandler_ == nullptr) {
        edgeStorageHandler_.reset(creator_->CreateEdgeStorageHandler());
    }
    return edgeStorageHandler_.get();
}

bool CIPVideoCapture::OpenChannel(uint32_t index, ipcapture::IVideoCaptureSink* sink,
                                  ipcapture::IChannelParameters* parameters) {
    // GetChannelCount takes the lock itself, so this check runs before any locked section here.
    if (index >= GetChannelCount() || creator_ == nullptr) {
        return false;
    }
    // Closing empties all four streams and the auxiliary of this index, including streams opened
    // through OpenStream, and removes them from the handler before the new channel is made.
    CloseChannel(index);
    // Ensures the handler exists, when enabled, before the registration block below needs it.
    EdgeStorageHandlerForOpen();
    STREAM_SETTINGS settings = BuildStreamSettings(parameters, kStreamRecording);
    ChannelRef channel = Adopt(creator_->CreateVideoChannel(index, sink, &settings));
    if (channel == nullptr) {
        return false;
    }
    // Start runs outside the spin lock so a slow device start does not hold other host threads.
    bool started = channel->Start(&settings);
    ChannelRef auxiliary;
    ipcapture::IFrameRate* rate = parameters != nullptr ? parameters->GetRate() : nullptr;
    // An auxiliary channel is requested only after the primary started; if one is made, its start
    // result replaces the primary's.
    if (started && rate != nullptr && rate->GetAuxStreamRequest() != 0) {
        auxiliary = Adopt(creator_->CreateAuxChannel(index, sink));
        if (auxiliary != nullptr) {
            started = auxiliary->Start(&settings);
        }
    }
    {
        CSpinLockGuard guard(lock_);
        // The index is in range: it was checked above and slots_ is sized only by the constructor.
        Slot& slot = slots_[index];
        // Two unordered opens of one index may race; whatever this swap
        // displaces is stopped below rather than leaked.
        std::swap(slot.streams[0], channel);
        std::swap(slot.auxiliary, auxiliary);
        // Channels opened while edge storage is off are not registered, and a later property
        // change does not register them.
        if (edgeStorageState_.load() && edgeStorageHandler_ != nullptr) {
            edgeStorageHandler_->AddChannel(slot.streams[0].get());
            if (slot.auxiliary != nullptr) {
                edgeStorageHandler_->AddChannel(slot.auxiliary.get());
            }
        }
    }
    // After the swaps these hold the previous occupants, which are normally empty because
    // CloseChannel emptied the slot.
    StopAndRelease(auxiliary);
    StopAndRelease(channel);
    return started;
}

bool CIPVideoCapture::CloseChannel(uint32_t index) {
    // An out-of-range index leaves taken empty, so the method returns false.
    Slot taken;
    IEdgeStorageHandler* handler = nullptr;
    {
        CSpinLockGuard guard(lock_);
        if (index < slots_.size()) {
            std::swap(taken, slots_[index]);
        }
        // RemoveChannel is called outside the lock on this pointer.
        handler = edgeStorageHandler_.get();
    }
    // Removal does not depend on the current edge storage state, so channels registered earlier
    // are still dropped after it is turned off.
    if (handler != nullptr) {
        if (taken.auxiliary != nullptr) {
            handler->RemoveChannel(taken.auxiliary.get());
        }
        if (taken.streams[0] != nullptr) {
            handler->RemoveChannel(taken.streams[0].get());
        }
    }
    // True when any of the five entries (auxiliary plus four streams) was occupied.
    bool anyPresent = taken.auxiliary != nullptr;
    StopAndRelease(taken.auxiliary);
    for (ChannelRef& stream : taken.streams) {
        anyPresent = anyPresent || stream != nullptr;
        StopAndRelease(stream);
    }
    return anyPresent;
}

CIPVideoCapture::ChannelRef CIPVideoCapture::PrimaryChannel(uint32_t index) {
    CSpinLockGuard guard(lock_);
    // The returned copy keeps the channel alive for the caller even if another thread closes it
    // meanwhile.
    return index < slots_.size() ? slots_[index].streams[0] : nullptr;
}

bool CIPVideoCapture::ChangeChannel(uint32_t index, ipcapture::IVideoSize* size, uint32_t frameRate) {
    const ChannelRef channel = PrimaryChannel(index);
    if (channel == nullptr) {
        return false;
    }
    // Only the frame rate and, when given, the size are set; the codec and stream index keep their
    // defaults.
    STREAM_SETTINGS settings;
    settings.frameRate = frameRate;
    if (size != nullptr) {
        settings.width = size->GetWidth();
        settings.height = size->GetHeight();
    }
    channel->ChangeParameters(&settings);
    // The result reports only that a primary channel exists.
    return true;
}

bool CIPVideoCapture::GetChannelState(uint32_t index, uint32_t* state, uint32_t* detail, char* text,
                                      uint32_t textFlag) {
    // The outputs are reset first, so a missing channel still leaves detail 0 and an empty text;
    // neither is filled in later.
    if (detail != nullptr) {
        *detail = 0;
    }
    if (text != nullptr && textFlag != 0) {
        text[0] = '\0';
    }
    const ChannelRef channel = PrimaryChannel(index);
    if (channel == nullptr) {
        return false;
    }
    uint32_t current = channel->GetState();
    if (state != nullptr) {
        *state = current;
    }
    return true;
}

bool CIPVideoCapture::SetProperty(const char* name, void* value, uint32_t valueType) {
    // Only EdgeStorageState, matched without regard to case, with a 16-bit integer value is
    // accepted; for example, "edgestoragestate" with value 5 turns the state on.
    if (name == nullptr || value == nullptr || valueType != ipcapture::kPropertyTypeInt16 ||
        strcasecmp(name, kEdgeStorageProperty) != 0) {
        return false;
    }
    // Affects only later opens; channels already open are neither registered nor removed here.
    edgeStorageState_.store(*static_cast<const int16_t*>(value) != 0);
    return true;
}

bool CIPVideoCapture::GetProperty(const char* name, void* value, uint32_t valueType) {
    if (name == nullptr || value == nullptr || valueType != ipcapture::kPropertyTypeInt16 ||
        strcasecmp(name, kEdgeStorageProperty) != 0) {
        return false;
    }
    *static_cast<int16_t*>(value) = edgeStorageState_.load() ? 1 : 0;
    return true;
}

bool CIPVideoCapture::QueryChannelOptionB(uint32_t index) {
    const ChannelRef channel = PrimaryChannel(index);
    // False both when no primary channel exists and when the channel answers no.
    return channel != nullptr && channel->QueryOptionB();
}

bool CIPVideoCapture::QueryChannelOptionA(uint32_t index) {
    const ChannelRef channel = PrimaryChannel(index);
    return channel != nullptr && channel->QueryOptionA();
}

bool CIPVideoCapture::OpenStream(uint32_t index, uint32_t stream, ipcapture::IVideoCaptureSink* sink,
                                 ipcapture::IChannelParameters* parameters) {
    // Valid streams are 0 to 3.
    if (index >= GetChannelCount() || stream >= kStreamsPerChannel || creator_ == nullptr) {
        return false;
    }
    // Only this one stream is replaced; unlike OpenChannel, no auxiliary channel is made and no
    // edge storage registration happens.
    CloseStream(index, stream);
    // The host's stream number is passed as the stream index, where OpenChannel passes
    // kStreamRecording.
    STREAM_SETTINGS settings = BuildStreamSettings(parameters, stream);
    ChannelRef channel = Adopt(creator_->CreateVideoChannel(index, sink, &settings));
    if (channel == nullptr) {
        return false;
    }
    bool started = channel->Start(&settings);
    {
        CSpinLockGuard guard(lock_);
        std::swap(slots_[index].streams[stream], channel);
    }
    // Stops whatever a concurrent open of the same stream left in the entry.
    StopAndRelease(channel);
    return started;
}

bool CIPVideoCapture::CloseStream(uint32_t index, uint32_t stream) {
    // An out-of-range stream fails here; an out-of-range index leaves channel empty and fails
    // below.
    if (stream >= kStreamsPerChannel) {
        return false;
    }
    ChannelRef channel;
    {
        CSpinLockGuard guard(lock_);
        if (index < slots_.size()) {
            std::swap(channel, slots_[index].streams[stream]);
        }
    }
    if (channel == nullptr) {
        return false;
    }
    StopAndRelease(channel);
    return true;
}

}  // namespace norvane
