/*
 * Turns the graphics of sets into JSON and back. Reading goes through the ...At functions, each of
 * which wraps its JSON value in an Object that checks types and carries the path for error texts;
 * the first problem throws ReadFailure, and guarded turns it into an error value at the public
 * reader. Writing goes through the write overloads, whose keys must match those the readers ask
 * for. readDocument judges each set on its own, so one bad set does not cost the others, while
 * writeDocument gives a whole document or none.
 */
#include "KorvessaCore/Graphics/ShowGraphicsCodec.hpp"

#include <cmath>
#include <limits>

namespace korvessa::ShowGraphicsCodec {
namespace {

using Code = ShowGraphicsError::Code;

// Thrown inside this file only; every public reader turns it into an error value.
struct ReadFailure {
    ShowGraphicsError error;
};

// Never returns, so the checks that call it need no else branch and the code after them can rely
// on what was checked.
[[noreturn]] void fail(Code code, std::string detail) { throw ReadFailure {{code, std::move(detail)}}; }

// Key lookup by exact name; null counts as missing.
class Object {
public:
    // Checks the type once here, so the lookups below can treat the value as an object.
    Object(const Json& json, std::string path) : json_(json), path_(std::move(path)) {
        if (!json.is_object()) fail(Code::wrongType, path_ + ": not an object");
    }

    // The pointer leads into the JSON value itself and holds only while that value lives
    // unchanged.
    const Json* find(const char* key) const {
        auto it = json_.find(key);
        if (it == json_.end() || it->is_null()) return nullptr;
        return &*it;
    }
    // A null fails here just as an absent key does, because find reports both the same way.
    const Json& need(const char* key) const {
        auto* value = find(key);
        if (!value) fail(Code::missingKey, where(key) + ": missing");
        return *value;
    }
    // Paths grow as readers nest: key "crop" in the third layer of set "a" gives
    // a.overlays[2].crop.
    std::string where(const char* key) const { return path_ + "." + key; }

    // The fallback covers a missing key, not a wrong one: a number where a text belongs still
    // fails. The number, flag and name readers keep the same rule.
    std::string text(const char* key, std::string fallback) const {
        auto* v = find(key);
        return v ? textOf(*v, key) : fallback;
    }
    std::string text(const char* key) const { return textOf(need(key), key); }
    double number(const char* key, double fallback) const {
        auto* v = find(key);
        return v ? numberOf(*v, key) : fallback;
    }
    double number(const char* key) const { return numberOf(need(key), key); }
    // Keeps a missing key apart from any number, for fields where absence has a meaning of its
    // own.
    std::optional<double> optionalNumber(const char* key) const {
        auto* v = find(key);
        if (!v) return std::nullopt;
        return numberOf(*v, key);
    }
    bool flag(const char* key, bool fallback) const {
        auto* v = find(key);
        return v ? flagOf(*v, key) : fallback;
    }
    bool flag(const char* key) const { return flagOf(need(key), key); }
    template <class E> E name(const char* key, E fallback) const {
        auto* v = find(key);
        return v ? nameOf<E>(*v, key) : fallback;
    }
    template <class E> E name(const char* key) const { return nameOf<E>(need(key), key); }
    template <class E> std::optional<E> optionalName(const char* key) const {
        auto* v = find(key);
        if (!v) return std::nullopt;
        return nameOf<E>(*v, key);
    }
    std::int64_t whole(const char* key, std::int64_t fallback) const {
        auto* v = find(key);
        if (!v) return fallback;
        if (v->is_number_integer()) return v->get<std::int64_t>();
        if (v->is_number_unsigned()) {
            auto u = v->get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                fail(Code::outOfRange, where(key) + ": out of range");
            return static_cast<std::int64_t>(u);
        }
        if (v->is_number_float()) {
            // 3.0 is accepted as 3, while 3.5 fails. The upper bound is 2^63, one more than the
            // largest std::int64_t, so it is excluded; the lower bound, -2^63, still fits. NaN and
            // infinity fail too, which matters because casting a value out of range is undefined.
            double d = v->get<double>();
            if (std::floor(d) != d || !(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18))
                fail(Code::outOfRange, where(key) + ": not a whole number in range");
            return static_cast<std::int64_t>(d);
        }
        fail(Code::wrongType, where(key) + ": not a number");
    }
    // Expects origin and size as two pairs: [[0.1, 0.2], [0.5, 0.25]] gives x 0.1, y 0.2, width
    // 0.5 and height 0.25. Shape and number types are checked; the values pass as they stand.
    Rect rect(const char* key, Rect fallback) const {
        auto* v = find(key);
        if (!v) return fallback;
        auto bad = [&]() { fail(Code::wrongType, where(key) + ": not [[x, y], [width, height]]"); };
        // The sizes are checked before the elements are used, since indexing a constant JSON array
        // past its end is undefined.
        if (!v->is_array() || v->size() != 2) bad();
        const auto& origin = (*v)[0];
        const auto& size = (*v)[1];
        if (!origin.is_array() || origin.size() != 2 || !size.is_array() || size.size() != 2) bad();
        for (const auto* pair : {&origin, &size})
            for (const auto& n : *pair)
                if (!n.is_number()) bad();
        return {origin[0].get<double>(), origin[1].get<double>(), size[0].get<double>(), size[1].get<double>()};
    }

private:
    std::string textOf(const Json& v, const char* key) const {
        if (!v.is_string()) fail(Code::wrongType, where(key) + ": not a text");
        return v.get<std::string>();
    }
    double numberOf(const Json& v, const char* key) const {
        // Whole numbers pass as well: 2 in the document reads as 2.0.
        if (!v.is_number()) fail(Code::wrongType, where(key) + ": not a number");
        return v.get<double>();
    }
    bool flagOf(const Json& v, const char* key) const {
        if (!v.is_boolean()) fail(Code::wrongType, where(key) + ": not a switch");
        return v.get<bool>();
    }
    // An unknown name is an error and not a reason to use the fallback, so a misspelt or
    // unfamiliar name is reported instead of being replaced in silence.
    template <class E> E nameOf(const Json& v, const char* key) const {
        if (!v.is_string()) fail(Code::wrongType, where(key) + ": not a name");
        auto value = fromRawValue<E>(v.get_ref<const std::string&>());
        if (!value) fail(Code::unknownName, where(key) + ": unknown name \"" + v.get<std::string>() + "\"");
        return *value;
    }

    // A reference, not a copy: the JSON value must outlive this object. The readers meet that by
    // keeping their Object as a local variable.
    const Json& json_;
    std::string path_;
};

// The counterpart of Object::rect; both have to keep the same nesting.
Json rect(const Rect& r) { return Json::array({Json::array({r.x, r.y}), Json::array({r.width, r.height})}); }
// Gives the text that fromRawValue turns back into the value when the document is read.
template <class E> Json name(E value) { return std::string(rawValue(value)); }

// The default-made d supplies the fallbacks, so an empty object reads as the default look and the
// defaults stay in one place, the struct itself. Several readers below work the same way.
ShowTextLook lookAt(const Json& json, const std::string& path) {
    Object o(json, path);
    ShowTextLook d;
    ShowTextLook look;
    look.fill = o.name("fill", d.fill);
    look.fill2Hex = o.text("fill2Hex", d.fill2Hex);
    look.angle = o.number("angle", d.angle);
    look.box = o.name("box", d.box);
    look.boxHex = o.text("boxHex", d.boxHex);
    look.box2Hex = o.text("box2Hex", d.box2Hex);
    look.boxOpacity = o.number("boxOpacity", d.boxOpacity);
    look.corner = o.number("corner", d.corner);
    look.padding = o.number("padding", d.padding);
    look.outline = o.number("outline", d.outline);
    look.outlineHex = o.text("outlineHex", d.outlineHex);
    look.shadow = o.number("shadow", d.shadow);
    look.blur = o.number("blur", d.blur);
    look.border = o.number("border", d.border);
    look.borderHex = o.text("borderHex", d.borderHex);
    look.boxShadow = o.number("boxShadow", d.boxShadow);
    return look;
}

ShowBackground backgroundAt(const Json& json, const std::string& path) {
    Object o(json, path);
    ShowBackground d;
    ShowBackground b;
    b.kind = o.name("kind", d.kind);
    b.colorHex = o.text("colorHex", d.colorHex);
    b.color2Hex = o.text("color2Hex", d.color2Hex);
    b.color3Hex = o.text("color3Hex", d.color3Hex);
    b.assetID = o.text("assetID", d.assetID);
    b.fit = o.name("fit", d.fit);
    b.motion = o.name("motion", d.motion);
    // A fixed fallback instead of d.intensity, so changing the struct's default does not change
    // how such documents look.
    b.intensity = o.number("intensity", 0.35);  // older documents without the key
    b.opacity = o.number("opacity", d.opacity);
    b.reactsToAudio = o.flag("reactsToAudio", d.reactsToAudio);
    b.customShader = o.text("customShader", d.customShader);
    b.brandAssetID = o.text("brandAssetID", d.brandAssetID);
    b.brandStyle = o.name("brandStyle", d.brandStyle);
    b.brandOpacity = o.number("brandOpacity", d.brandOpacity);
    return b;
}

// Both keys are required. The values fill the struct by position, so their order has to follow its
// members.
ShowStinger stingerAt(const Json& json, const std::string& path) {
    Object o(json, path);
    return {o.text("assetID"), o.number("duration")};
}

// No key is required: an empty object reads as the default package.
ShowPackage packageAt(const Json& json, const std::string& path) {
    Object o(json, path);
    ShowPackage d;
    ShowPackage p;
    p.assetID = o.text("assetID", d.assetID);
    p.duration = o.number("duration", d.duration);
    p.end = o.name("end", d.end);
    p.nextSetID = o.text("nextSetID", d.nextSetID);
    p.role = o.name("role", d.role);
    p.volume = o.number("volume", d.volume);
    p.soundPadID = o.text("soundPadID", d.soundPadID);
    p.soundVolume = o.number("soundVolume", d.soundVolume);
    return p;
}

ShowTransition transitionAt(const Json& json, const std::string& path) {
    Object o(json, path);
    ShowTransition d;
    ShowTransition t;
    // The one lenient field: anything but a text is no transition.
    auto* style = o.find("style");
    // The text is taken without a check against known names. A number here reads as no transition,
    // while a number in colorHex fails the whole read.
    t.style = style && style->is_string() ? ShowTransitionStyle(style->get<std::string>()) : ShowTransitionStyle::none();
    t.colorHex = o.text("colorHex", d.colorHex);
    t.seconds = o.number("seconds", d.seconds);
    t.padID = o.text("padID", d.padID);
    t.onExit = o.flag("onExit", d.onExit);
    return t;
}

// Every key is required here; a countdown with one missing is refused, and with it the layer that
// holds it.
ShowCountdown countdownAt(const Json& json, const std::string& path) {
    Object o(json, path);
    ShowCountdown c;
    c.seconds = o.number("seconds");
    c.format = o.name<ShowCountdownFormat>("format");
    c.run = o.name<ShowCountdownRun>("run");
    c.rest = o.number("rest");
    c.hideAtZero = o.flag("hideAtZero");
    return c;
}

// The keys are read from left to right, so with several missing the error names the first one in
// this order.
ShowTextSpan spanAt(const Json& json, const std::string& path) {
    Object o(json, path);
    return {o.text("text"), o.text("fontName"), o.number("fontSize"), o.text("colorHex")};
}

// A missing cx or cy stays unset and does not become 0; scale has to be there.
PartTweak tweakAt(const Json& json, const std::string& path) {
    Object o(json, path);
    return {o.optionalNumber("cx"), o.optionalNumber("cy"), o.number("scale")};
}

// Only id and widget are required of the layer itself. Its nested values bring rules of their own:
// a countdown or a span, once present, needs its keys.
ShowGraphic layerAt(const Json& json, const std::string& path) {
    Object o(json, path);
    ShowGraphic d;
    ShowGraphic g;
    g.id = o.text("id");
    g.kind = o.name("kind", ShowGraphicKind::widget);
    g.widget = o.name<ShowWidgetKind>("widget");
    g.boxID = o.text("boxID", d.boxID);
    g.visible = o.flag("visible", d.visible);
    // Read through whole and not number, so a fraction such as 1.5 is refused instead of being cut
    // to 1.
    g.z = o.whole("z", d.z);
    g.animation = o.name("animation", d.animation);
    g.norm = o.rect("norm", d.norm);
    g.title = o.text("title", d.title);
    g.subtitle = o.text("subtitle", d.subtitle);
    if (auto* countdown = o.find("countdown")) g.countdown = countdownAt(*countdown, o.where("countdown"));
    g.assetID = o.text("assetID", d.assetID);
    g.url = o.text("url", d.url);
    g.colorHex = o.text("colorHex", d.colorHex);
    g.barHex = o.text("barHex", d.barHex);
    g.fontName = o.text("fontName", d.fontName);
    g.fontSize = o.number("fontSize", d.fontSize);
    g.align = o.name("align", d.align);
    g.flow = o.name("flow", d.flow);
    g.flowSpeed = o.number("flowSpeed", d.flowSpeed);
    g.holdSeconds = o.number("holdSeconds", d.holdSeconds);
    g.gapSeconds = o.number("gapSeconds", d.gapSeconds);
    g.overlayFit = o.name("overlayFit", d.overlayFit);
    // A missing list leaves the layer without added spans. The index goes into the path, so an
    // error reads like layer.spans[1].fontSize: missing.
    if (auto* spans = o.find("spans")) {
        if (!spans->is_array()) fail(Code::wrongType, o.where("spans") + ": not a list");
        for (std::size_t i = 0; i < spans->size(); ++i)
            g.spans.push_back(spanAt((*spans)[i], o.where("spans") + "[" + std::to_string(i) + "]"));
    }
    g.opacity = o.number("opacity", d.opacity);
    g.rotation = o.number("rotation", d.rotation);
    if (auto* look = o.find("textLook")) g.textLook = lookAt(*look, o.where("textLook"));
    g.name = o.text("name", d.name);
    g.locked = o.flag("locked", d.locked);
    g.motionSeconds = o.number("motionSeconds", d.motionSeconds);
    g.textLag = o.flag("textLag", d.textLag);
    g.blend = o.name("blend", d.blend);
    g.crop = o.rect("crop", d.crop);
    g.mask = o.name("mask", d.mask);
    g.corner = o.number("corner", d.corner);
    g.border = o.number("border", d.border);
    g.borderHex = o.text("borderHex", d.borderHex);
    g.dropShadow = o.number("dropShadow", d.dropShadow);
    g.key = o.name("key", d.key);
    g.keyStrength = o.number("keyStrength", d.keyStrength);
    // Without the key the value stays unset, which remains distinct from any named motion; write
    // leaves the key out again in that case.
    g.exitAnimation = o.optionalName<ShowGraphicMotion>("exitAnimation");
    g.ease = o.name("ease", d.ease);
    g.motionDelay = o.number("motionDelay", d.motionDelay);
    g.emphasis = o.name("emphasis", d.emphasis);
    g.emphasisEvery = o.number("emphasisEvery", d.emphasisEvery);
    g.plateUnit = o.number("plateUnit", d.plateUnit);
    return g;
}

// background, overlays, stingerIn, stingerOut and savedColors must be present, even when empty;
// package, transition and plateLayouts may be missing.
ShowSetGraphics setAt(const Json& json, const std::string& path) {
    Object o(json, path);
    ShowSetGraphics s;
    s.background = backgroundAt(o.need("background"), o.where("background"));
    const auto& overlays = o.need("overlays");
    if (!overlays.is_array()) fail(Code::wrongType, o.where("overlays") + ": not a list");
    // The order of the list is kept. A failure in one layer ends the read of the whole set,
    // because the exception passes through here uncaught.
    for (std::size_t i = 0; i < overlays.size(); ++i)
        s.overlays.push_back(layerAt(overlays[i], o.where("overlays") + "[" + std::to_string(i) + "]"));
    s.stingerIn = stingerAt(o.need("stingerIn"), o.where("stingerIn"));
    s.stingerOut = stingerAt(o.need("stingerOut"), o.where("stingerOut"));
    if (auto* package = o.find("package")) s.package = packageAt(*package, o.where("package"));
    if (auto* transition = o.find("transition")) s.transition = transitionAt(*transition, o.where("transition"));
    const auto& colors = o.need("savedColors");
    if (!colors.is_array()) fail(Code::wrongType, o.where("savedColors") + ": not a list");
    for (const auto& color : colors) {
        // Checks that the entry is a text, not that the text names a colour.
        if (!color.is_string()) fail(Code::wrongType, o.where("savedColors") + ": not a colour text");
        s.savedColors.push_back(color.get<std::string>());
    }
    if (auto* plates = o.find("plateLayouts")) {
        if (!plates->is_object()) fail(Code::wrongType, o.where("plateLayouts") + ": not a map");
        std::map<std::string, PartTweak> tweaks;
        for (const auto& [key, value] : plates->items())
            tweaks[key] = tweakAt(value, o.where("plateLayouts") + "." + key);
        // Moved in after the loop, so an empty map is stored as present but empty. write leaves
        // such a map out, and it then reads back as unset.
        s.plateLayouts = std::move(tweaks);
    }
    return s;
}

// Runs one reader and turns its ReadFailure into an empty result. Other exceptions pass through.
// error may be null, and it is left untouched on success.
template <class T, class F> std::optional<T> guarded(F read, ShowGraphicsError* error) {
    try {
        return read();
    } catch (const ReadFailure& failure) {
        if (error) *error = failure.error;
        return std::nullopt;
    }
}

// The writer would turn NaN and infinities into null; they must never reach the document.
const Json* firstNotFinite(const Json& json) {
    // Walks the value depth first and returns the first offender. Only floating-point numbers are
    // tested, since an integer is always finite. A null in the document would later read as a
    // missing key and silently take the default.
    if (json.is_number_float() && !std::isfinite(json.get<double>())) return &json;
    if (json.is_structured())
        for (const auto& child : json)
            if (auto* bad = firstNotFinite(child)) return bad;
    return nullptr;
}

} // namespace

// The keys must match those in lookAt. As each of them is optional there, a key changed on one
// side only would raise no error: the field would just read as its default.
Json write(const ShowTextLook& l) {
    return Json {{"fill", name(l.fill)},       {"fill2Hex", l.fill2Hex},     {"angle", l.angle},
                 {"box", name(l.box)},         {"boxHex", l.boxHex},         {"box2Hex", l.box2Hex},
                 {"boxOpacity", l.boxOpacity}, {"corner", l.corner},         {"padding", l.padding},
                 {"outline", l.outline},       {"outlineHex", l.outlineHex}, {"shadow", l.shadow},
                 {"blur", l.blur},             {"border", l.border},         {"borderHex", l.borderHex},
                 {"boxShadow", l.boxShadow}};
}

Json write(const ShowBackground& b) {
    return Json {{"kind", name(b.kind)},
                 {"colorHex", b.colorHex},
                 {"color2Hex", b.color2Hex},
                 {"color3Hex", b.color3Hex},
                 {"assetID", b.assetID},
                 {"fit", name(b.fit)},
                 {"motion", name(b.motion)},
                 {"intensity", b.intensity},
                 {"opacity", b.opacity},
                 {"reactsToAudio", b.reactsToAudio},
                 {"brandAssetID", b.brandAssetID},
                 {"brandStyle", name(b.brandStyle)},
                 {"brandOpacity", b.brandOpacity},
                 {"customShader", b.customShader}};
}

Json write(const ShowStinger& s) { return Json {{"assetID", s.assetID}, {"duration", s.duration}}; }

Json write(const ShowPackage& p) {
    return Json {{"assetID", p.assetID}, {"duration", p.duration},     {"end", name(p.end)},
                 {"nextSetID", p.nextSetID}, {"role", name(p.role)}, {"volume", p.volume},
                 {"soundPadID", p.soundPadID}, {"soundVolume", p.soundVolume}};
}

Json write(const ShowTransition& t) {
    // The style goes out as its id text and not through name, matching transitionAt, which takes
    // it as free text.
    return Json {{"style", t.style.id}, {"colorHex", t.colorHex}, {"seconds", t.seconds}, {"padID", t.padID}, {"onExit", t.onExit}};
}

Json write(const ShowCountdown& c) {
    return Json {{"seconds", c.seconds}, {"format", name(c.format)}, {"run", name(c.run)}, {"rest", c.rest}, {"hideAtZero", c.hideAtZero}};
}

Json write(const ShowTextSpan& s) {
    return Json {{"text", s.text}, {"fontName", s.fontName}, {"fontSize", s.fontSize}, {"colorHex", s.colorHex}};
}

// Unset coordinates are left out, so tweakAt finds them missing and leaves them unset again.
Json write(const PartTweak& t) {
    Json json = Json::object();
    if (t.cx) json["cx"] = *t.cx;
    if (t.cy) json["cy"] = *t.cy;
    json["scale"] = t.scale;
    return json;
}

// Writes each plain field even at its default value, so a layer keeps its looks if a default
// changes later. Only the unset countdown and exitAnimation are left out. A new field needs a line
// here and one in layerAt.
Json write(const ShowGraphic& g) {
    Json j = Json::object();
    j["id"] = g.id;
    j["kind"] = name(g.kind);
    j["widget"] = name(g.widget);
    j["boxID"] = g.boxID;
    j["visible"] = g.visible;
    j["z"] = g.z;
    j["animation"] = name(g.animation);
    j["norm"] = rect(g.norm);
    j["title"] = g.title;
    j["subtitle"] = g.subtitle;
    if (g.countdown) j["countdown"] = write(*g.countdown);
    j["assetID"] = g.assetID;
    j["url"] = g.url;
    j["colorHex"] = g.colorHex;
    j["barHex"] = g.barHex;
    j["fontName"] = g.fontName;
    j["fontSize"] = g.fontSize;
    j["align"] = name(g.align);
    j["flow"] = name(g.flow);
    j["flowSpeed"] = g.flowSpeed;
    j["holdSeconds"] = g.holdSeconds;
    j["gapSeconds"] = g.gapSeconds;
    j["overlayFit"] = name(g.overlayFit);
    // Made as an array from the start: a plain Json value is null until something is added, so a
    // layer without spans would write null instead of an empty list.
    Json spans = Json::array();
    for (const auto& span : g.spans) spans.push_back(write(span));
    j["spans"] = std::move(spans);
    j["opacity"] = g.opacity;
    j["rotation"] = g.rotation;
    j["textLook"] = write(g.textLook);
    j["name"] = g.name;
    j["locked"] = g.locked;
    j["motionSeconds"] = g.motionSeconds;
    j["textLag"] = g.textLag;
    j["blend"] = name(g.blend);
    j["crop"] = rect(g.crop);
    j["mask"] = name(g.mask);
    j["corner"] = g.corner;
    j["border"] = g.border;
    j["borderHex"] = g.borderHex;
    j["dropShadow"] = g.dropShadow;
    j["key"] = name(g.key);
    j["keyStrength"] = g.keyStrength;
    if (g.exitAnimation) j["exitAnimation"] = name(*g.exitAnimation);
    j["ease"] = name(g.ease);
    j["motionDelay"] = g.motionDelay;
    j["emphasis"] = name(g.emphasis);
    j["emphasisEvery"] = g.emphasisEvery;
    j["plateUnit"] = g.plateUnit;
    return j;
}

// The keys that setAt requires are written in every case; leaving one out would make the set
// unreadable.
Json write(const ShowSetGraphics& s) {
    Json j = Json::object();
    j["background"] = write(s.background);
    // The explicit array matters most here: for a set without layers a null would count as
    // missing, and setAt would refuse the set.
    Json overlays = Json::array();
    for (const auto& layer : s.overlays) overlays.push_back(write(layer));
    j["overlays"] = std::move(overlays);
    j["stingerIn"] = write(s.stingerIn);
    j["stingerOut"] = write(s.stingerOut);
    if (s.package) j["package"] = write(*s.package);
    if (s.transition) j["transition"] = write(*s.transition);
    j["savedColors"] = s.savedColors;
    if (s.plateLayouts && !s.plateLayouts->empty()) {
        Json plates = Json::object();
        // With cx and cy unset, a scale of 1.0005 is dropped and one of 1.002 is kept. A tweak
        // with either coordinate is stored whatever its scale.
        for (const auto& [key, tweak] : *s.plateLayouts) {
            // A tweak that changes nothing is not stored.
            if (!tweak.cx && !tweak.cy && std::abs(tweak.scale - 1) <= 0.001) continue;
            plates[key] = write(tweak);
        }
        // When each tweak was dropped, the key is left out instead of storing an empty map.
        if (!plates.empty()) j["plateLayouts"] = std::move(plates);
    }
    return j;
}

// The fixed word is the root of the error path, as in textLook.angle: not a number. The readers
// below differ in that root and in the function they call.
std::optional<ShowTextLook> readTextLook(const Json& j, ShowGraphicsError* e) {
    return guarded<ShowTextLook>([&] { return lookAt(j, "textLook"); }, e);
}
std::optional<ShowBackground> readBackground(const Json& j, ShowGraphicsError* e) {
    return guarded<ShowBackground>([&] { return backgroundAt(j, "background"); }, e);
}
std::optional<ShowStinger> readStinger(const Json& j, ShowGraphicsError* e) {
    return guarded<ShowStinger>([&] { return stingerAt(j, "stinger"); }, e);
}
std::optional<ShowPackage> readPackage(const Json& j, ShowGraphicsError* e) {
    return guarded<ShowPackage>([&] { return packageAt(j, "package"); }, e);
}
std::optional<ShowTransition> readTransition(const Json& j, ShowGraphicsError* e) {
    return guarded<ShowTransition>([&] { return transitionAt(j, "transition"); }, e);
}
std::optional<ShowCountdown> readCountdown(const Json& j, ShowGraphicsError* e) {
    return guarded<ShowCountdown>([&] { return countdownAt(j, "countdown"); }, e);
}
std::optional<ShowTextSpan> readSpan(const Json& j, ShowGraphicsError* e) {
    return guarded<ShowTextSpan>([&] { return spanAt(j, "span"); }, e);
}
std::optional<PartTweak> readTweak(const Json& j, ShowGraphicsError* e) {
    return guarded<PartTweak>([&] { return tweakAt(j, "tweak"); }, e);
}
std::optional<ShowGraphic> readLayer(const Json& j, ShowGraphicsError* e) {
    // Stops at the first problem, so the error describes one fault even when the layer has
    // several.
    return guarded<ShowGraphic>([&] { return layerAt(j, "layer"); }, e);
}
std::optional<ShowSetGraphics> readSet(const Json& j, ShowGraphicsError* e) {
    return guarded<ShowSetGraphics>([&] { return setAt(j, "set"); }, e);
}

// A text that is not JSON, or not an object, gives an error and no sets. Otherwise sets and error
// can both be filled, so an error does not mean that nothing was read.
DocumentRead readDocument(std::string_view text) {
    DocumentRead read;
    // The last argument turns exceptions off, so bad text comes back as a discarded value to test
    // for.
    Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded()) {
        read.error = ShowGraphicsError {Code::notJSON, "the graphics document is not JSON"};
        return read;
    }
    if (!json.is_object()) {
        read.error = ShowGraphicsError {Code::wrongShape, "the graphics document is not an object"};
        return read;
    }
    for (const auto& item : json.items()) {
        // Named, not bound: a lambda may not capture a structured binding in every compiler.
        const std::string& id = item.key();
        const Json& value = item.value();
        ShowGraphicsError error;
        // The set's id is the root of the path, so an error text shows which set it belongs to.
        auto set = guarded<ShowSetGraphics>([&] { return setAt(value, id); }, &error);
        if (set)
            read.sets.emplace(id, std::move(*set));
        else
            read.rejected.emplace_back(id, std::move(error));
    }
    // Repeats the first rejection for callers that look at one error; rejected holds them all with
    // their ids.
    if (!read.rejected.empty()) read.error = read.rejected.front().second;
    return read;
}

// One number that is not finite refuses the whole document, so a caller never gets a text that
// lacks a set. Nothing is returned until each set has passed; error may be null.
std::optional<std::string> writeDocument(const ShowGraphicsMap& sets, ShowGraphicsError* error) {
    Json json = Json::object();
    for (const auto& [id, set] : sets) {
        auto value = write(set);
        // Checked on the JSON and not on the structs, so a number field added to any write
        // overload is covered without a further check.
        if (firstNotFinite(value)) {
            if (error) *error = {Code::notFinite, "set " + id + " holds a number that is not finite"};
            return std::nullopt;
        }
        json[id] = std::move(value);
    }
    // Without an indent argument, the text comes out compact on a single line.
    return json.dump();
}

} // namespace korvessa::ShowGraphicsCodec
