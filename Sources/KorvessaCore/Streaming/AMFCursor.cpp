#include "KorvessaCore/Streaming/AMFCursor.hpp"

#include <bit>
#include <cstring>
#include <unordered_map>

namespace korvessa {

namespace {

constexpr std::uint8_t kNumber = 0x00, kBoolean = 0x01, kString = 0x02, kObject = 0x03, kNull = 0x05;

bool validUTF8(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t c = bytes[i];
        std::size_t extra;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= bytes.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const std::uint8_t b = bytes[i + k];
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

std::string_view clampUTF8(std::string_view text) {
    if (text.size() <= 0xFFFF) return text;
    std::size_t end = 0xFFFF;
    while (end > 0 && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

void putCount(std::vector<std::uint8_t>& out, std::size_t count) {
    out.push_back(static_cast<std::uint8_t>(count >> 8));
    out.push_back(static_cast<std::uint8_t>(count));
}

void putUTF(std::vector<std::uint8_t>& out, std::string_view text) {
    text = clampUTF8(text);
    putCount(out, text.size());
    out.insert(out.end(), text.begin(), text.end());
}

void putNumber(std::vector<std::uint8_t>& out, double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    out.push_back(kNumber);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(bits >> shift));
}

void putValue(std::vector<std::uint8_t>& out, const AMFValue& value) {
    switch (value.kind) {
    case AMFValue::Kind::number: putNumber(out, value.number); break;
    case AMFValue::Kind::boolean:
        out.push_back(kBoolean);
        out.push_back(value.boolean ? 1 : 0);
        break;
    case AMFValue::Kind::string:
        out.push_back(kString);
        putUTF(out, value.string);
        break;
    case AMFValue::Kind::object:
        out.push_back(kObject);
        for (const auto& p : value.object) {
            putUTF(out, p.key);
            putValue(out, p.value);
        }
        out.insert(out.end(), {0x00, 0x00, 0x09});
        break;
    case AMFValue::Kind::null: out.push_back(kNull); break;
    }
}

} // namespace

AMFValue AMFValue::makeNumber(double v) {
    AMFValue r;
    r.kind = Kind::number;
    r.number = v;
    return r;
}

AMFValue AMFValue::makeBoolean(bool v) {
    AMFValue r;
    r.kind = Kind::boolean;
    r.boolean = v;
    return r;
}

AMFValue AMFValue::makeString(std::string v) {
    AMFValue r;
    r.kind = Kind::string;
    r.string = std::move(v);
    return r;
}

AMFValue AMFValue::makeObject(std::vector<AMFProperty> properties) {
    AMFValue r;
    r.kind = Kind::object;
    r.object = std::move(properties);
    return r;
}

const AMFValue* AMFValue::property(std::string_view key) const {
    if (kind != Kind::object) return nullptr;
    for (const auto& p : object)
        if (p.key == key) return &p.value;
    return nullptr;
}

bool AMFValue::operator==(const AMFValue& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
    case Kind::number: return std::memcmp(&number, &other.number, sizeof number) == 0;
    case Kind::boolean: return boolean == other.boolean;
    case Kind::string: return string == other.string;
    case Kind::object: return object == other.object;
    case Kind::null: return true;
    }
    return false;
}

std::vector<std::uint8_t> AMFCursor::string(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.push_back(kString);
    putUTF(out, text);
    return out;
}

std::vector<std::uint8_t> AMFCursor::number(double value) {
    std::vector<std::uint8_t> out;
    putNumber(out, value);
    return out;
}

std::vector<std::uint8_t> AMFCursor::object(const std::vector<AMFProperty>& properties) {
    std::vector<std::uint8_t> out;
    putValue(out, AMFValue::makeObject(properties));
    return out;
}

std::optional<std::string> AMFCursor::readUTF() {
    if (remaining() < 2) return std::nullopt;
    const std::size_t count = (static_cast<std::size_t>(data_[offset_]) << 8) | data_[offset_ + 1];
    offset_ += 2;
    if (remaining() < count) return std::nullopt;
    auto bytes = data_.subspan(offset_, count);
    offset_ += count;
    if (!validUTF8(bytes)) return std::string();
    return std::string(bytes.begin(), bytes.end());
}

std::optional<AMFValue> AMFCursor::read() {
    if (remaining() < 1) return std::nullopt;
    const std::uint8_t marker = data_[offset_++];
    switch (marker) {
    case kNumber: {
        if (remaining() < 8) return std::nullopt;
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = (bits << 8) | data_[offset_ + i];
        offset_ += 8;
        return AMFValue::makeNumber(std::bit_cast<double>(bits));
    }
    case kBoolean: {
        if (remaining() < 1) return std::nullopt;
        return AMFValue::makeBoolean(data_[offset_++] != 0);
    }
    case kString: return AMFValue::makeString(readUTF().value_or(std::string()));
    case kObject: {
        // Objects inside objects: a server's reply of a million nested ones must not use up
        // the stack, so the walk ends past a depth no real reply comes near.
        if (depth_ >= kMaxDepth) return std::nullopt;
        ++depth_;
        AMFValue object = AMFValue::makeObject({});
        std::unordered_map<std::string, std::size_t> index;
        for (;;) {
            if (remaining() < 3) break;
            if (data_[offset_] == 0 && data_[offset_ + 1] == 0 && data_[offset_ + 2] == 0x09) {
                offset_ += 3;
                break;
            }
            auto key = readUTF();
            if (!key) break;
            auto value = read();
            if (!value) break;
            // A later value of a key replaces the earlier; the index keeps a reply of many keys
            // from costing the square of their number.
            auto [at, added] = index.try_emplace(*key, object.object.size());
            if (added)
                object.object.push_back({std::move(*key), std::move(*value)});
            else
                object.object[at->second].value = std::move(*value);
        }
        --depth_;
        return object;
    }
    case kNull: return AMFValue::makeNull();
    default: return std::nullopt;
    }
}

std::vector<AMFValue> AMFCursor::values() {
    std::vector<AMFValue> out;
    while (auto v = read()) out.push_back(std::move(*v));
    return out;
}

std::optional<std::string> AMFCursor::string(std::size_t index) {
    std::size_t seen = 0;
    while (auto v = read()) {
        if (v->kind != AMFValue::Kind::string) continue;
        if (seen++ == index) return v->string;
    }
    return std::nullopt;
}

} // namespace korvessa
