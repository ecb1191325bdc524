#pragma once
// The small AMF0 codec of RTMP commands: writers for the values the publisher sends and a
// cursor that reads the values a server sends back. Reading never fails loudly: a short or
// unknown value ends the walk.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa {

struct AMFProperty;

struct AMFValue {
    enum class Kind { number, boolean, string, object, null };

    Kind kind = Kind::null;
    double number = 0;
    bool boolean = false;
    std::string string;
    std::vector<AMFProperty> object;  // one value per key, in the order first met

    static AMFValue makeNumber(double v);
    static AMFValue makeBoolean(bool v);
    static AMFValue makeString(std::string v);
    static AMFValue makeObject(std::vector<AMFProperty> properties);
    static AMFValue makeNull();

    // The value under a key of an object, or null when absent or not an object.
    const AMFValue* property(std::string_view key) const;

    bool operator==(const AMFValue& other) const;
};

struct AMFProperty {
    std::string key;
    AMFValue value;
    bool operator==(const AMFProperty&) const = default;
};

// Here, where AMFProperty is complete: a value's vector of properties needs it.
inline AMFValue AMFValue::makeNull() { return {}; }

class AMFCursor {
public:
    explicit AMFCursor(std::span<const std::uint8_t> data) : data_(data) {}

    // Writers: each returns exactly one encoded value. Texts longer than the 16-bit count can
    // hold are cut at the last whole UTF-8 character that fits.
    static std::vector<std::uint8_t> string(std::string_view text);
    static std::vector<std::uint8_t> number(double value);
    static std::vector<std::uint8_t> object(const std::vector<AMFProperty>& properties);

    std::optional<AMFValue> read();
    std::optional<std::string> readUTF();
    std::vector<AMFValue> values();
    // The text of the index-th top-level string value from the current offset.
    std::optional<std::string> string(std::size_t index);

    std::size_t offset() const { return offset_; }

private:
    std::size_t remaining() const { return offset_ < data_.size() ? data_.size() - offset_ : 0; }
    static constexpr int kMaxDepth = 64;
    std::span<const std::uint8_t> data_;
    std::size_t offset_ = 0;
    int depth_ = 0;  // objects being read around the current value
};

} // namespace korvessa
