#include "Platform/JsonSalvage.hpp"

#include <gtest/gtest.h>

using namespace korvessa;

TEST(JsonSalvage, KeepsEveryMemberThatReadsAndCountsTheRest) {
    struct Case {
        const char* name;
        std::string text;
        const char* kept;  // the salvaged value, dumped
        std::size_t lost;
        bool mended;
    };
    const Case cases[] = {
        {"whole", R"({"a": 1, "b": [2, {"c": "}"}]})", R"({"a":1,"b":[2,{"c":"}"}]})", 0, false},
        {"a bad byte in one text", "{\"a\": \"x\xff\", \"b\": 2}", "{\"a\":\"x\xEF\xBF\xBD\",\"b\":2}", 0, true},
        {"a bad byte in a key", "{\"a\xc3\": 1, \"b\": 2}", R"({"b":2})", 1, false},
        {"a bad value", R"({"a": tru, "b": 2})", R"({"b":2})", 1, false},
        {"cut off in a value", R"({"a": 1, "b": [1, 2)", R"({"a":1})", 1, false},
        {"cut off after a comma", R"({"a": 1,)", R"({"a":1})", 1, false},
        {"a missing colon stops", R"({"a": 1, "b" 2, "c": 3})", R"({"a":1})", 1, false},
        {"junk after the end", R"({"a": 1} x)", R"({"a":1})", 1, false},
        {"not an object", R"([1, 2])", R"({})", 1, false},
        {"empty text", "", R"({})", 1, false},
        {"escaped quotes", R"({"a": "say \"hi\"", "b": 3 , })", R"({"a":"say \"hi\"","b":3})", 1, false},
        {"a later key wins", R"({"a": 1, "a": 2})", R"({"a":2})", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto salvaged = JsonSalvage::object(c.text);
        EXPECT_EQ(salvaged.value.dump(), c.kept);
        EXPECT_EQ(salvaged.lost, c.lost);
        EXPECT_EQ(salvaged.mended, c.mended);
    }
    const auto list = JsonSalvage::array(R"([{"id": "a"}, {"id": x}, "\u00e9", [1,)");
    EXPECT_EQ(list.value.dump(), R"([{"id":"a"},"é"])");
    EXPECT_EQ(list.lost, 2u);
}

TEST(JsonSalvage, ReplacesOnlyTheBytesThatAreNotUTF8) {
    EXPECT_EQ(JsonSalvage::validUtf8("plain"), "plain");
    EXPECT_EQ(JsonSalvage::validUtf8("\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xac"), "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xac");
    EXPECT_EQ(JsonSalvage::validUtf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(JsonSalvage::validUtf8("\xc3"), "\xEF\xBF\xBD") << "cut off at the end";
    EXPECT_EQ(JsonSalvage::validUtf8("\xc0\xaf"), "\xEF\xBF\xBD\xEF\xBF\xBD") << "overlong";
    EXPECT_EQ(JsonSalvage::validUtf8("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD") << "a surrogate";
}
