#include "heuristics/hidden_filler.h"
#include "heuristics/check_ids.h"

#include <gtest/gtest.h>

#include <string>

namespace bjw {
namespace {

std::optional<std::string> html(std::string s) { return s; }

TEST(HiddenFiller, SpacerTakesTheLargestValueFromFifteenHundredPixels) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {"<div style=\"height: 1499px\">", std::nullopt},
      {"<div style=\"height:1500px\">", "1500"},
      {"<div style='min-height: 001500 px'>", "1500"},
      {"height:2000px", "2000"},
      {"<p style=\"line-height: 3000px\">", std::nullopt},
      {"<p style=\"height: 999px\">", std::nullopt},
      {"<p style=\"height: 1000000px\">", std::nullopt},
      {"<td style=\"padding-top:2000px;margin-bottom:5000px\">", "5000"},
      {"a{MARGIN-TOP : 4000PX}", "4000"},
      {"<p style=\"height: \xD9\xA1\xD9\xA5\xD9\xA0\xD9\xA0px\">", std::nullopt},  // Arabic-Indic digits
  };
  for (const auto& [markup, px] : rows) {
    SCOPED_TRACE(markup);
    const CheckReport r = check_hidden_filler("text", html(markup), kEnglish);
    if (!px) {
      EXPECT_TRUE(r.findings.empty()) << r.detail;
      continue;
    }
    ASSERT_EQ(r.findings.size(), 1u);
    EXPECT_EQ(r.findings[0].category, ThreatCategory::ObfuscatedSpam);
    EXPECT_FLOAT_EQ(r.findings[0].confidence, 0.45f);
    EXPECT_EQ(r.detail, "Invisible " + *px + "px spacer pushes text out of view – hidden filler text against spam filters");
  }
  EXPECT_TRUE(check_hidden_filler("height:5000px", std::nullopt, kEnglish).findings.empty())
      << "the text body is never searched for spacers";
}

TEST(HiddenFiller, EncodingDebrisCountsBothBodies) {
  EXPECT_EQ(count_encoding_debris("=3d=3D x=3d"), 3u);
  EXPECT_EQ(count_encoding_debris("=3=3d"), 1u);
  CheckReport r = check_hidden_filler("a=3Db=3D", html("<p>=3d</p>"), kGerman);
  ASSERT_EQ(r.findings.size(), 1u);
  EXPECT_FLOAT_EQ(r.findings[0].confidence, 0.35f);
  EXPECT_EQ(r.detail,
            "3× kaputte Kodierungsreste (\"=3D\") im Mailtext – Text wurde aus einer fremden Rohquelle zusammenkopiert");
  EXPECT_TRUE(check_hidden_filler("a=3Db=3D", html("<p>x</p>"), kGerman).findings.empty());
  EXPECT_EQ(check_hidden_filler("=3D=3D=3D", std::nullopt, kGerman).findings.size(), 1u);
}

TEST(HiddenFiller, AnonymousCloudHosts) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"bucket.s3.amazonaws.com", true},
      {"s3-eu-west-1.amazonaws.com", true},
      {"bucket.s3.eu-central-1.amazonaws.com", true},
      {"ec2-1-2-3-4.compute.amazonaws.com", false},
      {"s3x.amazonaws.com", false},
      {"storage.googleapis.com", true},
      {"firebasestorage.googleapis.com", true},
      {"evilstorage.googleapis.com", true},  // undotted entries match any host ending with them
      {"acct.blob.core.windows.net", true},
      {"blob.core.windows.net", true},
      {"evilblob.core.windows.net", false},
      {"pub-123.r2.dev", true},
      {"r2.dev", true},
      {"xr2.dev", false},
      {"example.com", false},
  };
  for (const auto& [host, cloud] : rows) {
    SCOPED_TRACE(host);
    EXPECT_EQ(is_anonymous_cloud_host(host), cloud);
  }
  const std::vector<HtmlLink> links = {{"a", "//bucket.s3.amazonaws.com/x"},
                                       {"b", "mailto:x@storage.googleapis.com"},
                                       {"c", "https://shop.example/"},
                                       {"d", " HTTPS://Bucket.S3.AmazonAWS.com/p "},
                                       {"e", "https://pub-1.r2.dev/"}};
  EXPECT_EQ(find_cloud_storage_link_host(links), "bucket.s3.amazonaws.com");
}

TEST(HiddenFiller, ReportWithoutBodyAndWithAllThreeFindings) {
  CheckReport r = check_hidden_filler(" \n", html("  \t"), kEnglish);
  EXPECT_FALSE(r.ran);
  EXPECT_EQ(r.detail, "no mail body loaded");
  EXPECT_EQ(r.label, "Hidden filler text / obfuscation");
  EXPECT_EQ(check_label(check_id::kHiddenFiller, 9), "Versteckter Fülltext / Verschleierung");

  r = check_hidden_filler("", html("<p>hi</p>"), kEnglish);
  EXPECT_TRUE(r.ran);
  EXPECT_EQ(r.detail, "no hidden filler text, no encoding debris, no link to anonymous cloud storage");

  r = check_hidden_filler("=3D=3D", html("<div style=\"height:3000px\">=3d</div>"
                                           "<a href=\"https://shop.example/\">shop</a>"
                                           "<a href=\"https://x.s3.amazonaws.com/p\">pay</a>"
                                           "<a href=\"https://y.r2.dev/\">more</a>"),
                          kEnglish);
  ASSERT_EQ(r.findings.size(), 3u);
  EXPECT_EQ(r.findings[2].category, ThreatCategory::Phishing);
  EXPECT_EQ(r.detail,
            "Invisible 3000px spacer pushes text out of view – hidden filler text against spam filters; "
            "3× broken encoding debris (\"=3D\") in the mail text – text was pasted together from a foreign raw "
            "source; Link target is on an anonymous cloud storage bucket (x.s3.amazonaws.com) instead of the "
            "sender's own domain");
}

}  // namespace
}  // namespace bjw
