#include "heuristics/address.h"

#include <gtest/gtest.h>

namespace bjw {
namespace {

TEST(Address, DomainOfAddress) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"Anna@Example.ORG", "example.org"},
      {"a@b@Sub.Example.org", "sub.example.org"},
      {"x@example.org>>", "example.org"},
      {"x@ example.org \t", "example.org"},
      {"example.org", "example.org"},
      {"x@ÄRGER.de", "Ärger.de"},  // only A-Z are lowered
      {"x@", ""},
      {"", ""},
  };
  for (const auto& [in, want] : rows) {
    SCOPED_TRACE(in);
    EXPECT_EQ(domain_of_address(in), want);
  }
}

TEST(Address, DomainsRelated) {
  struct Row { std::string_view a, b; bool want; };
  const Row rows[] = {
      {"example.org", "example.org", true},
      {"mail.example.org", "example.org", true},
      {"example.org", "a.b.example.org", true},
      {"badexample.org", "example.org", false},
      {"example.org", "example.org.evil", false},
      {"example.org", "EXAMPLE.org", false},  // callers lower-case first
      {"", "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " / " + std::string(row.b));
    EXPECT_EQ(domains_related(row.a, row.b), row.want);
  }
}

TEST(Address, ExtractHeaderAddress) {
  const std::pair<std::string_view, std::optional<std::string>> rows[] = {
      {"Anna <anna@example.org>", "anna@example.org"},
      {"  < anna@example.org >  ", "anna@example.org"},
      {"<>", ""},
      {"Support team support@example.org", "Support team support@example.org"},
      {"Support team", std::nullopt},
      {"> x@y.org <", "> x@y.org <"},          // ">" before "<": no brackets, but an "@"
      {"a <b> <c@d.org>", "b"},                // the first pair counts
      {"", std::nullopt},
  };
  for (const auto& [in, want] : rows) {
    SCOPED_TRACE(in);
    EXPECT_EQ(extract_header_address(in), want);
  }
}

TEST(Address, FirstHeaderValueIgnoresAsciiCaseNotBlanks) {
  const HeaderList headers = {{"reply-to ", "a"}, {"REPLY-TO", "b"}, {"Reply-To", "c"}};
  const std::string* v = first_header_value(headers, "Reply-To");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(*v, "b");
  EXPECT_EQ(first_header_value(headers, "From"), nullptr);
}

}  // namespace
}  // namespace bjw
