// The built-in transition table, style names and compiler-line mapping.

#include <gtest/gtest.h>

#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "KorvessaCore/GraphicsRender/ShowCustomShaderStore.hpp"
#include "KorvessaCore/Transitions/ShowTransitionCatalog.hpp"
#include "KorvessaCore/Transitions/ShowTransitionShader.hpp"
#include "KorvessaCore/Graphics/ShowTransitionStyle.hpp"

using namespace korvessa;

TEST(TransitionCatalog, TableHas114EntriesInSevenGroupsInDisplayOrder) {
    // gtest evaluates the streamed message only when the expectation fails, so front() is not
    // called on an empty list.
    EXPECT_TRUE(ShowTransitionCatalog::problems().empty()) << ShowTransitionCatalog::problems().front();
    // Asserted, not just expected: the loop below indexes all() with a running counter and would
    // read past the end of a shorter table.
    ASSERT_EQ(ShowTransitionCatalog::all().size(), 114u);
    // The pairs are {own, published}. Own entries add up to 5+5+3+4+3+2+1 = 23 and published ones
    // to 28+9+16+18+13+4+3 = 91, which gives the 114 above; a new entry changes both that total
    // and its group's pair.
    const std::map<std::string, std::pair<int, int>> counts {{"motion", {5, 28}}, {"warp", {5, 9}}, {"light", {3, 16}},
                                                             {"digital", {4, 18}}, {"shape", {3, 13}}, {"threeD", {2, 4}},
                                                             {"blend", {1, 3}}};
    // The order is written out separately because std::map iterates its keys alphabetically, so
    // counts cannot vouch for the display order.
    std::vector<std::string> order;
    for (const auto& group : ShowTransitionCatalog::groups()) order.emplace_back(group);
    EXPECT_EQ(order, (std::vector<std::string> {"motion", "warp", "light", "digital", "shape", "threeD", "blend"}));
    // Not reset between groups: comparing addresses with one running index also proves that the
    // groups' blocks follow each other in group order without gaps, and that entries() points into
    // the table instead of at copies.
    std::size_t index = 0;
    for (const auto& group : ShowTransitionCatalog::groups()) {
        const auto entries = ShowTransitionCatalog::entries(group);
        int own = 0, published = 0;
        for (const auto* entry : entries) {
            // Entries of a group lie together in the table, own ones first.
            EXPECT_EQ(&ShowTransitionCatalog::all()[index++], entry);
            if (entry->author == "Korvessa") {
                // Fails as soon as an own entry comes after a published one of the same group.
                EXPECT_EQ(published, 0) << entry->id;
                EXPECT_TRUE(entry->licence.empty());
                ++own;
            } else {
                EXPECT_EQ(entry->id.substr(0, 3), "gl_");
                EXPECT_FALSE(entry->author.empty()) << entry->id;
                ++published;
            }
            EXPECT_GE(entry->body.size(), 167u) << entry->id;
            EXPECT_NE(entry->body.find("transition"), std::string_view::npos) << entry->id;
        }
        // at() throws for a group that counts does not list, which gtest reports as a failure, so
        // a new group cannot slip through here.
        EXPECT_EQ(std::make_pair(own, published), counts.at(std::string(group))) << group;
    }
    const auto motion = ShowTransitionCatalog::entries("motion");
    EXPECT_EQ(motion.front()->id, "crossZoom");
    EXPECT_EQ(motion.back()->id, "gl_ZoomRigthWipe");
    std::vector<std::string_view> blend;
    for (const auto* entry : ShowTransitionCatalog::entries("blend")) blend.push_back(entry->id);
    EXPECT_EQ(blend, (std::vector<std::string_view> {"dip", "gl_EdgeTransition", "gl_fragment", "gl_multiply_blend"}));
    // Group lookup is case-sensitive, and an unknown or empty name gives an empty list, not an
    // error.
    EXPECT_TRUE(ShowTransitionCatalog::entries("Motion").empty());
    EXPECT_TRUE(ShowTransitionCatalog::entries("").empty());
}

TEST(TransitionCatalog, PublishedEntriesCarryTitlesLicencesAndConstantParameters) {
    // Published titles correspond to the id without gl_: underscores become spaces, words get a
    // capital and an inner capital opens a new word. A run of capitals stays whole (HSVfade), a
    // digit opens no word (Burn0) and the spelling of the id is kept (Rigth). The own titles at
    // the end follow no such pattern.
    const std::map<std::string, std::string> titles {{"gl_directional_easing", "Directional Easing"},
                                                     {"gl_ZoomRigthWipe", "Zoom Rigth Wipe"},
                                                     {"gl_HSVfade", "HSVfade"},
                                                     {"gl_burn0", "Burn0"},
                                                     {"crossZoom", "Cross-zoom"},
                                                     {"glitch", "RGB glitch"}};
    for (const auto& [id, title] : titles) {
        const auto* entry = ShowTransitionCatalog::byID(id);
        ASSERT_NE(entry, nullptr) << id;
        EXPECT_EQ(entry->title, title);
    }
    EXPECT_EQ(ShowTransitionCatalog::byID("gl_StereoViewer")->licence, "BSD 2 Clause");
    EXPECT_EQ(ShowTransitionCatalog::byID("gl_InvertedPageCurl")->licence, "BSD 3 Clause");
    EXPECT_EQ(ShowTransitionCatalog::byID("gl_fragment")->licence, "MIT");
    // Two entries may share a title, so only the id can serve as a key.
    EXPECT_EQ(ShowTransitionCatalog::byID("burn")->title, ShowTransitionCatalog::byID("gl_burn")->title);
    EXPECT_EQ(ShowTransitionCatalog::byID("gl_DefocusBlur")->description, "A crossfade through an out-of-focus blur");
    // Two searches are needed: "\nuniform " finds a declaration at the start of a later line,
    // while rfind with position 0 can match only at the very beginning of the body, where no
    // newline precedes it.
    for (const auto& entry : ShowTransitionCatalog::all())
        EXPECT_TRUE(entry.body.find("\nuniform ") == std::string_view::npos && entry.body.rfind("uniform ", 0) != 0)
            << entry.id << ": parameters become constants";
    // gl_perlin's seed is the per-play one, not a constant of its own.
    const auto perlin = ShowTransitionCatalog::byID("gl_perlin")->body;
    EXPECT_EQ(perlin.find("const float seed"), std::string_view::npos);
    EXPECT_NE(perlin.find("seed"), std::string_view::npos);
    EXPECT_NE(ShowTransitionCatalog::byID("gl_burn")->body.find("const vec3 color = vec3("), std::string_view::npos);
    // Six own bodies read the tint, all of them the seeded hash.
    int tinted = 0;
    for (const auto& entry : ShowTransitionCatalog::all()) {
        if (entry.author != "Korvessa") continue;
        EXPECT_NE(entry.body.find("float hash(vec2 s)"), std::string_view::npos) << entry.id;
        // The search starts at the transition function, so a tint named only in the helpers above
        // it does not count. The comparison yields 0 or 1, which is added to the sum; if the
        // signature were not found, the search would start at npos and add 0.
        tinted += entry.body.find("tint", entry.body.find("vec4 transition")) != std::string_view::npos;
    }
    EXPECT_EQ(tinted, 6);
    EXPECT_EQ(ShowTransitionCatalog::byID("nope"), nullptr);
}

TEST(TransitionStyle, RetiredNamesFindTheirCatalogEntries) {
    // Every name a retired one migrates to is in the catalog.
    for (const char* old : {"wipe", "circle", "ink", "flare", "mosaic"}) {
        // The constructor does the migration: it is given the old name, and style.id already holds
        // the new one.
        const ShowTransitionStyle style(old);
        EXPECT_NE(ShowTransitionCatalog::byID(style.id), nullptr) << old << " -> " << style.id;
    }
    // title() gets the catalog lookup passed in. When the lookup knows no title, as for
    // "something", the style falls back to its own id.
    EXPECT_EQ(ShowTransitionStyle("gl_burn0").title(ShowTransitionCatalog::title), "Burn0");
    EXPECT_EQ(ShowTransitionStyle("something").title(ShowTransitionCatalog::title), "something");
    EXPECT_FALSE(ShowTransitionCatalog::title("nope"));
}

TEST(TransitionShader, CompilerLinesNameTheAuthorsLines) {
    const std::string body = "vec4 transition(vec2 uv) {\n  float x = 1.0;\n  return y;\n}\n";
    // The wrapper puts the body at line 1.
    const std::string source = ShowTransitionShader::source(body);
    // The #line directive makes the compiler count the body's first line as 1, so reported numbers
    // match the author's file however long the wrapper's head is.
    EXPECT_NE(source.find("#line 1\nvec4 transition"), std::string::npos);
    const std::string log = "0:3(10): error: `y' undeclared\n0:3(3): warning: something\n0:9000(1): error: in the wrapper\n";
    EXPECT_EQ(ShowTransitionShader::compilerLines(log, body), "line 3:10: error: `y' undeclared");
    // Only wrapper or link errors: the file lacks what it must define, which is said first; the
    // wrapper's messages follow without its line numbers.
    const std::string contract = L10n::t("shader.contract", std::string("vec4 transition(vec2 uv)"));
    EXPECT_EQ(ShowTransitionShader::compilerLines("error: unresolved reference to function `transition'\n", body),
              contract + "\nerror: unresolved reference to function `transition'");
    EXPECT_EQ(ShowTransitionShader::compilerLines("0:100004(14): error: no function with name 'transition'\n", body),
              contract + "\nerror: no function with name 'transition'");
    std::string many;
    // 1 + i % 3 runs through 2, 3, 1, so the 20 errors all fall inside the four-line body and none
    // is dropped as a wrapper message.
    for (int i = 1; i <= 20; ++i) many += "0:" + std::to_string(1 + i % 3) + "(1): error: e" + std::to_string(i) + "\n";
    const auto kept = ShowTransitionShader::compilerLines(many, body);
    // Twelve lines are joined by eleven newlines, as the result has no trailing one.
    EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 11) << "at most 12 lines";
    // With no error in the log the text comes back as it was, positions included, except for the
    // final newline.
    EXPECT_EQ(userErrorLines("0:5(1): note\nplain\n", 100, "vec4 transition(vec2 uv)"), "0:5(1): note\nplain")
        << "no error line keeps the log";
}

TEST(CustomShaderStore, InstallNamesListsSortsAndRemoves) {
    auto& store = ShowCustomShaders::shared();
    // The store works on a folder that can hold files from before; the numbered names and the full
    // list below come out right only from an empty one.
    for (const auto& shader : store.all()) store.remove(shader.file);
    const auto a = store.install("vec3 korvessa_custom(vec2 uv, float t, float a, vec3 c1, vec3 c2, vec3 c3, float i, float p) { return c1; }",
                                 "My/Shader:A");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->title, "My-Shader-A");
    // The file name is the title, two underscores, six characters and the extension: 11 + 2 + 6 +
    // 5 = 24. Only the length is compared, not the six characters themselves.
    EXPECT_EQ(a->file.size(), std::string("My-Shader-A__ABCDEF.glsl").size());
    EXPECT_EQ(a->file.substr(0, 13), "My-Shader-A__");
    // install() takes "x" as a source, so it does not check that the text is a shader. A title
    // already in use gets the next number, starting at 2.
    EXPECT_EQ(store.install("x", "Glow")->title, "Glow");
    EXPECT_EQ(store.install("x", "Glow")->title, "Glow 2");
    EXPECT_EQ(store.install("x", "Glow")->title, "Glow 3");
    EXPECT_EQ(store.install("x", "")->title, "Shader");
    EXPECT_EQ(ShowCustomTransitions::shared().install("x", "")->title, "Transition");
    // Files placed by hand.
    for (const char* name : {"Wave.glsl", "a__b__C0FFEE.glsl", "Readme.txt", "X.GLSL", "Shader 10.glsl", "Shader 9.glsl"}) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // all() reads the folder.
        std::ofstream(store.folder() / name) << "x";
    }
    std::vector<std::string> titles;
    for (const auto& shader : store.all()) titles.push_back(shader.title);
    // Only the last "__" with its six characters is cut, so a__b__C0FFEE becomes a__b. Readme.txt
    // and X.GLSL are left out, the extension being case-sensitive. Sorting ignores case (a__b
    // before Glow) and compares numbers by value (9 before 10).
    EXPECT_EQ(titles, (std::vector<std::string> {"a__b", "Glow", "Glow 2", "Glow 3", "My-Shader-A", "Shader", "Shader 9",
                                                 "Shader 10", "Wave"}));
    EXPECT_EQ(store.source("Wave.glsl"), "x");
    // A name with a path step gives nothing, although Wave.glsl itself is in the folder.
    EXPECT_FALSE(store.source("../Wave.glsl"));
    EXPECT_FALSE(store.source("Missing.glsl"));
    // Removing a file that does not exist must pass without an exception.
    store.remove("Missing.glsl");
    store.remove("Wave.glsl");
    EXPECT_FALSE(std::filesystem::exists(store.folder() / "Wave.glsl"));
    EXPECT_FALSE(store.source("Wave.glsl"));
}

// The copied prompts open with the request in the operator's language, with a place in brackets
// to describe the look, before the rules that stay English.
TEST(CustomShaderStore, PromptsAskForTheLookBeforeTheRules) {
    struct Case {
        const char* ask;
        std::string (*prompt)();
        const char* english;
    };
    const Case cases[] = {
        {"shader.prompt.ask", &ShowCustomShaders::aiPrompt,
         "Write a Korvessa background shader that follows the rules below. The look I want: [DESCRIBE IT HERE"},
        {"transition.prompt.ask", &ShowCustomTransitions::aiPrompt,
         "Write a Korvessa scene transition that follows the rules below. The look I want: [DESCRIBE IT HERE"},
    };
    for (const Case& c : cases)
        for (AppLanguage language : AppLanguage::allCases()) {
            // The language is shared state that both L10n::t and the prompt depend on, so it is
            // set before either is called.
            AppLanguage::setCurrent(language);
            SCOPED_TRACE(std::string(c.ask) + " " + std::string(language.rawValue()));
            const std::string ask = L10n::t(c.ask);
            const std::string prompt = c.prompt();
            // The two extra characters are the blank line that has to separate the request from
            // the rules.
            EXPECT_EQ(prompt.substr(0, ask.size() + 2), ask + "\n\n");
            const auto open = ask.find('['), close = ask.rfind(']');
            ASSERT_NE(open, std::string::npos);
            ASSERT_NE(close, std::string::npos);
            EXPECT_GT(close, open + 1) << "a place to describe the look";
            EXPECT_EQ(close, ask.size() - 1) << "the request ends with that place";
            // Only the English wording is compared; the other languages are held to the shape of
            // the text. The expected opening stops before the closing bracket, so the hint inside
            // may go on.
            if (language == AppLanguage::en) {
                EXPECT_TRUE(ask.starts_with(c.english)) << ask;
            }
        }
    // Puts the shared language back, or later tests in this process would run in the last one of
    // the loop.
    AppLanguage::setCurrent(AppLanguage::en);
}
