/*
 * Frame items add themselves to the shared AudioQueueLoad when built and remove themselves when
 * destroyed, then return the frame to its factory.
 */
#include "audio/audio_output_items.h"

namespace norvane {

CAudioDataItem::CAudioDataItem(ipcapture::IHostFrame* frame, ipcapture::IHostFrameFactory* factory,
                               AudioQueueLoad* load)
    : CAudioItem(kData), frame_(frame), factory_(factory), load_(load), bytes_(frame->GetDataSize()) {
    if (load_ != nullptr) {
        load_->frames.fetch_add(1);
        load_->bytes.fetch_add(bytes_);
    }
}

CAudioDataItem::~CAudioDataItem() {
    if (load_ != nullptr) {
        load_->frames.fetch_sub(1);
        load_->bytes.fetch_sub(bytes_);
    }
    if (factory_ != nullptr && frame_ != nullptr) {
        factory_->ReleaseFrame(frame_);
    }
}

}  // namespace norvane
