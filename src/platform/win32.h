// What the Windows files share: COM interfaces released when their holder
// ends, and UTF-8 from the system's wide strings.
#pragma once

#include <string>
#include <string_view>

// Holds one reference to a COM interface and releases it at the end of its
// scope or at reset(); COM objects end through Release, never through a
// delete of the interface.
template <typename Interface>
class Com {
public:
    Com() = default;
    ~Com() { reset(); }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;

    Interface* get() const { return pointer_; }
    Interface* operator->() const { return pointer_; }
    // For a call that hands out a reference: releases the one held first.
    Interface** put() {
        reset();
        return &pointer_;
    }
    explicit operator bool() const { return pointer_ != nullptr; }
    void reset() {
        if (pointer_ != nullptr) pointer_->Release();
        pointer_ = nullptr;
    }

private:
    Interface* pointer_ = nullptr;
};

// Text from the wide-character API (UTF-16) as UTF-8.
std::string utf8_from_wide(std::wstring_view text);
