/*
 * Keeps a bounded, mutex-guarded list of request records. Add drops the oldest record once the
 * limit is reached and then notifies the observer, while the readers return copies taken under the
 * lock, so callers never see the vector change under them.
 */
#include "camsim/request_log.h"

namespace camsim {

void RequestLog::Add(RequestRecord record) {
    std::function<void(const RequestRecord&)> observer;
    {
        std::lock_guard lock(mutex_);
        if (records_.size() >= limit_)
            records_.erase(records_.begin());
        records_.push_back(record);
        observer = observer_;
    }
    // The observer is copied under the lock and called after the lock is released, so an observer
    // that calls back into Count or All does not deadlock.
    if (observer)
        observer(record);
}

std::vector<RequestRecord> RequestLog::All() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<RequestRecord> RequestLog::WithPath(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<RequestRecord> result;
    for (const RequestRecord& record : records_) {
        if (record.path == path)
            result.push_back(record);
    }
    return result;
}

std::size_t RequestLog::Count() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

void RequestLog::Clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

void RequestLog::SetObserver(std::function<void(const RequestRecord&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

}  // namespace camsim
