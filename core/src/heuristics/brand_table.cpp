#include "heuristics/brand_table.h"

#include <initializer_list>
#include <vector>

namespace bjw {

namespace {

using D = const std::string_view;

D paypal[] = {"paypal.com", "paypal.de"};
D microsoft[] = {"microsoft.com"};
D google[] = {"google.com", "gmail.com"};
D apple[] = {"apple.com", "icloud.com"};
D amazon[] = {"amazon.com",    "amazon.de",     "amazon.co.uk", "amazon.fr",  "amazon.it",  "amazon.es",
              "amazon.nl",     "amazon.se",     "amazon.pl",    "amazon.com.be", "amazon.at", "amazon.ca",
              "amazon.com.mx", "amazon.com.br", "amazon.co.jp", "amazon.in",  "amazon.com.au", "amazon.cn",
              "amazon.sg",     "amazon.ae",     "amazon.sa",    "amazon.com.tr", "amazon.eg", "amazon.ie"};
D dhl[] = {"dhl.com", "dhl.de", "dhl.co.uk"};
D deutsche_bank[] = {"deutsche-bank.de", "db.com"};
D sparkasse[] = {"sparkasse.de"};
D crypto_com[] = {"crypto.com"};
D binance[] = {"binance.com"};
D coinbase[] = {"coinbase.com"};
D kraken[] = {"kraken.com"};
D bitpanda[] = {"bitpanda.com"};
D netflix[] = {"netflix.com"};
D ebay[] = {"ebay.com", "ebay.de", "ebay.co.uk", "ebay.fr", "ebay.it", "ebay.es", "ebay.at",
            "ebay.ch",  "ebay.nl", "ebay.be",    "ebay.ca", "ebay.com.au", "ebay.pl"};
D instagram[] = {"instagram.com"};
D facebook[] = {"facebook.com"};
D whatsapp[] = {"whatsapp.com"};
D linkedin[] = {"linkedin.com"};
D telekom[] = {"telekom.de", "t-online.de"};
D one_and_one[] = {"1und1.de", "ionos.de"};
D vodafone[] = {"vodafone.de"};
D commerzbank[] = {"commerzbank.de"};
D klarna[] = {"klarna.com"};
D fedex[] = {"fedex.com"};
D gmx[] = {"gmx.de", "gmx.net", "gmx.at", "gmx.ch", "gmx.com"};
D web_de[] = {"web.de"};
D t_online[] = {"t-online.de", "telekom.de"};
D postbank[] = {"postbank.de"};
D dkb[] = {"dkb.de"};
D n26[] = {"n26.com"};
D volksbank[] = {"volksbank.de", "vr.de"};
D raiffeisenbank[] = {"raiffeisen.de", "vr.de"};
D targobank[] = {"targobank.de"};
D consorsbank[] = {"consorsbank.de"};
D comdirect[] = {"comdirect.de"};
D otto[] = {"otto.de"};
D zalando[] = {"zalando.de", "zalando.com"};
D o2[] = {"o2online.de", "o2.com"};
D congstar[] = {"congstar.de"};
D freenet[] = {"freenet.de"};
D check24[] = {"check24.de"};
D revolut[] = {"revolut.com"};
D wise[] = {"wise.com"};
D trade_republic[] = {"traderepublic.com"};
D allianz[] = {"allianz.de"};
D huk_coburg[] = {"huk.de", "huk24.de"};
D ups[] = {"ups.com"};
D gls[] = {"gls-group.com", "gls-pakete.de"};
D hermes[] = {"myhermes.de", "hermesworld.com"};
D dpd[] = {"dpd.com", "dpd.de", "dpd.co.uk"};
D steam[] = {"steampowered.com", "steamcommunity.com"};
D spotify[] = {"spotify.com"};
D disney_plus[] = {"disneyplus.com", "disney.com"};

const Brand kGermanBrands[] = {
    {"paypal", paypal},           {"microsoft", microsoft},   {"google", google},
    {"apple", apple},             {"amazon", amazon},         {"dhl", dhl},
    {"deutsche bank", deutsche_bank}, {"sparkasse", sparkasse}, {"crypto.com", crypto_com},
    {"binance", binance},         {"coinbase", coinbase},     {"kraken", kraken},
    {"bitpanda", bitpanda},       {"netflix", netflix},       {"ebay", ebay},
    {"instagram", instagram},     {"facebook", facebook},     {"whatsapp", whatsapp},
    {"linkedin", linkedin},       {"telekom", telekom},       {"1&1", one_and_one},
    {"vodafone", vodafone},       {"commerzbank", commerzbank}, {"klarna", klarna},
    {"fedex", fedex},             {"gmx", gmx},               {"web.de", web_de},
    {"t-online", t_online},       {"postbank", postbank},     {"dkb", dkb},
    {"n26", n26},                 {"volksbank", volksbank},   {"raiffeisenbank", raiffeisenbank},
    {"targobank", targobank},     {"consorsbank", consorsbank}, {"comdirect", comdirect},
    {"otto", otto},               {"zalando", zalando},       {"o2", o2},
    {"congstar", congstar},       {"freenet", freenet},       {"check24", check24},
    {"revolut", revolut},         {"wise", wise},             {"trade republic", trade_republic},
    {"allianz", allianz},         {"huk-coburg", huk_coburg}, {"ups", ups},
    {"gls", gls},                 {"hermes", hermes},         {"dpd", dpd},
    {"steam", steam},             {"spotify", spotify},       {"disney+", disney_plus},
};
static_assert(std::size(kGermanBrands) == 54);

#include "heuristics/brand_markets.inc"

struct Tables {
  std::vector<std::vector<std::string_view>> domains;  // the market rows' domains, kept for the spans
  std::vector<Brand> brands;
  std::vector<std::string_view> known;
};

const Tables& tables() {
  static const Tables t = [] {
    Tables out;
    out.domains.reserve(std::size(kMarketBrandRows));
    for (const MarketBrandRow& row : kMarketBrandRows) out.domains.emplace_back(row.domains);
    out.brands.assign(std::begin(kGermanBrands), std::end(kGermanBrands));
    for (std::size_t i = 0; i < std::size(kMarketBrandRows); ++i)
      out.brands.push_back(Brand{kMarketBrandRows[i].name, out.domains[i], kMarketBrandRows[i].market,
                                 kMarketBrandRows[i].source});
    return out;
  }();
  return t;
}

D kKnownBrandDomains[] = {
    "paypal.com",  "amazon.de",        "amazon.com",     "dhl.de",     "sparkasse.de", "microsoft.com",
    "apple.com",   "google.com",       "ebay.de",        "telekom.de", "deutsche-bank.de", "commerzbank.de",
    "ing.de",      "github.com",       "gmx.de",         "gmx.net",    "web.de",       "t-online.de",
    "postbank.de", "dkb.de",           "n26.com",        "otto.de",    "zalando.de",   "o2online.de",
};
static_assert(std::size(kKnownBrandDomains) == 24);

const std::vector<std::string_view>& known_domains() {
  static const std::vector<std::string_view> known = [] {
    std::vector<std::string_view> out(std::begin(kKnownBrandDomains), std::end(kKnownBrandDomains));
    for (const MarketBrandRow& row : kMarketBrandRows) {
      const std::string_view first = *row.domains.begin();
      bool listed = false;
      for (std::string_view d : out) listed = listed || d == first;
      if (!listed) out.push_back(first);
    }
    return out;
  }();
  return known;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool owns(const Brand& brand, std::string_view domain) {
  for (std::string_view official : brand.domains) {
    if (domain == official) return true;
    if (domain.size() > official.size() && domain.ends_with(official) &&
        domain[domain.size() - official.size() - 1] == '.')
      return true;
  }
  return false;
}

}  // namespace

std::span<const Brand> brand_table() { return tables().brands; }

std::span<const std::string_view> known_brand_domains() { return known_domains(); }

bool brand_owns_domain(std::string_view brand_name, std::string_view domain) {
  for (const Brand& brand : brand_table()) {
    if (ascii_iequal(brand.name, brand_name)) return owns(brand, domain);
  }
  return false;
}

bool any_brand_owns_domain(std::string_view domain) {
  for (const Brand& brand : brand_table()) {
    if (owns(brand, domain)) return true;
  }
  return false;
}

}  // namespace bjw
