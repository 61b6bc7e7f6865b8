// A table row for the record readers: a head and what should be read from it.
#ifndef VCHECK_TESTS_RECORD_CASE_H
#define VCHECK_TESTS_RECORD_CASE_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "check/version_record.h"

struct record_case {
    const char* name;
    std::string head;
    bool found;
    vcheck::version_triple expected;
};

inline void PrintTo(const record_case& c, std::ostream* os) {
    *os << c.name;
}

using record_reader = bool (*)(const unsigned char*, int32_t, vcheck::version_triple*,
                               vcheck::record_reading*);

// Reads the case's head and checks the outcome, that the reading agrees, and
// the triple when found.
inline void expect_record(record_reader read, const record_case& c) {
    vcheck::version_triple v{99, 99, 99};
    vcheck::record_reading reading{};
    const auto* head = reinterpret_cast<const unsigned char*>(c.head.data());
    ASSERT_EQ(read(head, static_cast<int32_t>(c.head.size()), &v, &reading), c.found);
    EXPECT_EQ(reading.search == vcheck::record_search::found, c.found);
    if (!c.found) return;
    EXPECT_EQ(v.major, c.expected.major);
    EXPECT_EQ(v.minor, c.expected.minor);
    EXPECT_EQ(v.revision, c.expected.revision);
}

// A table of rows read by one reader, one test per row named for it.
#define RECORD_TABLE_TEST(suite, test, reader, cases)                            \
    class suite : public testing::TestWithParam<record_case> {};                 \
    TEST_P(suite, test) {                                                        \
        expect_record(reader, GetParam());                                       \
    }                                                                            \
    INSTANTIATE_TEST_SUITE_P(Cases, suite, testing::ValuesIn(cases),              \
                             [](const auto& info) { return std::string(info.param.name); })

#endif
