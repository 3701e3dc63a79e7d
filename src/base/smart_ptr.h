#pragma once
// A small reference-counted holder for objects shared between components
// (properties, synchronisation items, the preset reader). Copies share one
// object; the last holder deletes it. Counting is thread-safe; the object is not.

#include <atomic>
#include <cstddef>
#include <new>
#include <utility>

namespace norvane {

template <class T>
class TSmartPtr {
public:
    TSmartPtr() = default;
    // Takes ownership; when the count cannot be allocated the object is
    // deleted and the holder stays empty.
    explicit TSmartPtr(T* object) {
        if (object == nullptr) {
            return;
        }
        count_ = new (std::nothrow) std::atomic<long>(1);
        if (count_ == nullptr) {
            delete object;
            return;
        }
        object_ = object;
    }
    TSmartPtr(const TSmartPtr& other) : object_(other.object_), count_(other.count_) { Acquire(); }
    TSmartPtr(TSmartPtr&& other) noexcept
        : object_(std::exchange(other.object_, nullptr)), count_(std::exchange(other.count_, nullptr)) {}
    TSmartPtr& operator=(TSmartPtr other) noexcept {
        std::swap(object_, other.object_);
        std::swap(count_, other.count_);
        return *this;
    }
    ~TSmartPtr() { Release(); }

    T* Get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }
    long UseCount() const { return count_ != nullptr ? count_->load(std::memory_order_relaxed) : 0; }
    void Reset() { TSmartPtr().Swap(*this); }
    void Swap(TSmartPtr& other) noexcept {
        std::swap(object_, other.object_);
        std::swap(count_, other.count_);
    }

private:
    void Acquire() {
        if (count_ != nullptr) {
            count_->fetch_add(1, std::memory_order_relaxed);
        }
    }
    void Release() {
        if (count_ != nullptr && count_->fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete object_;
            delete count_;
        }
        object_ = nullptr;
        count_ = nullptr;
    }

    T* object_ = nullptr;
    std::atomic<long>* count_ = nullptr;
};

template <class T, class... Args>
TSmartPtr<T> MakeSmart(Args&&... args) {
    return TSmartPtr<T>(new (std::nothrow) T(std::forward<Args>(args)...));
}

}  // namespace norvane
