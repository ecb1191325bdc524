#pragma once
// A small binary encoding for what crosses between the reader and its GDCM worker: fixed-width
// numbers in native order and length-prefixed byte strings. Reading stops at the first short
// or malformed field.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace korvessa::dicomreader {

class WireWriter {
public:
    template <typename T>
    void number(T value)
    {
        static_assert(std::is_arithmetic_v<T>);
        bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void text(std::string_view value)
    {
        number<uint64_t>(value.size());
        bytes_.append(value);
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

class WireReader {
public:
    explicit WireReader(std::string_view bytes)
        : bytes_(bytes)
    {
    }
    template <typename T>
    T number()
    {
        static_assert(std::is_arithmetic_v<T>);
        T value{};
        if (!ok_ || bytes_.size() < sizeof value) {
            ok_ = false;
            return value;
        }
        std::memcpy(&value, bytes_.data(), sizeof value);
        bytes_.remove_prefix(sizeof value);
        return value;
    }
    std::string text()
    {
        const auto size = number<uint64_t>();
        if (!ok_ || bytes_.size() < size) {
            ok_ = false;
            return {};
        }
        std::string value(bytes_.substr(0, size));
        bytes_.remove_prefix(size);
        return value;
    }
    bool ok() const { return ok_; }

private:
    std::string_view bytes_;
    bool ok_ = true;
};

} // namespace korvessa::dicomreader
