// The listings' flat reply against the value tree it stands for: the same text before and after it
// becomes a tree, attribute names in the tree's order whatever order the database sent them in, and
// changes through the tree interface kept, the read-only view of the summaries and their reordering.
#include "musicdb/item_list_reply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "classes/persistent_storage.h"
#include "musicdb/db_server_protocol.h"

namespace tarvok {
namespace {

// Every summary's attributes of a sealed reply, as "summary:name=value " in order.
std::string AttributesText(TItemListReply& iReply) {
  std::string text;
  for (int s = 0; s < iReply.SummaryCount(); ++s)
    iReply.ForEachSummaryAttribute(s, [&](std::string_view iName, std::string_view iValue) {
      text += std::to_string(s) + ":" + std::string(iName) + "=" + std::string(iValue) + " ";
    });
  return text;
}

TEST(ItemListReply, WritesTheTextOfItsTree) {
  TRef<TItemListReply> reply = MakeRef<TItemListReply>();
  TItemSummaryTexts texts;
  texts[TItemSummaryText::ID] = "7";
  texts[TItemSummaryText::Title] = "Caf\xC3\xA9 \"7\"";
  texts[TItemSummaryText::Filename] = "Music\\7.mp3";
  texts[TItemSummaryText::LastUse] = "2024-03-01T10:00:00";
  const int seven = reply->AddSummary(texts, 180.5);
  texts = {};
  texts[TItemSummaryText::ID] = "8";
  texts[TItemSummaryText::Artist] = "Tab\there";
  const int eight = reply->AddSummary(texts, 0);
  // In a collation's order rather than byte order, one name twice (the later counts), and the
  // second summary's attributes first.
  reply->AddAttribute(eight, "mood", "calm");
  int value = 0;
  for (const char* name : {"bpm", "Genre", "genre", "Genre", "\xC3\xA9poque", "Zeta"})
    reply->AddAttribute(seven, name, std::to_string(++value));

  // The same summaries made as a tree.
  TRef<IPersistentArray> expected = MakeRef<TPersistentArray>();
  for (const auto& [id, title, artist, filename, lastUse, duration] :
       {std::tuple{"7", "Caf\xC3\xA9 \"7\"", "", "Music\\7.mp3", "2024-03-01T10:00:00", 180.5},
        std::tuple{"8", "", "Tab\there", "", "", 0.0}}) {
    TRef<IPersistentObject> summary = expected->AddObject();
    for (const char* empty : {"Class", "Color", "ExternalID", "NextUse", "Storage", "Type"}) summary->SetString(empty, "");
    summary->SetString("_id", id)->SetString("Title", title)->SetString("Artist", artist);
    summary->SetString("Filename", filename)->SetString("LastUse", lastUse)->SetNumber("Duration", duration);
    summary->CreateObject("Attributes");
  }
  TRef<IPersistentObject> attributes;
  expected->GetItem(0)->AsObject()->FindObject("Attributes", attributes);
  attributes->SetString("bpm", "1")->SetString("genre", "3")->SetString("Genre", "4");
  attributes->SetString("\xC3\xA9poque", "5")->SetString("Zeta", "6");
  expected->GetItem(1)->AsObject()->FindObject("Attributes", attributes);
  attributes->SetString("mood", "calm");

  for (bool escape : {false, true}) EXPECT_EQ(reply->AsJSon(false, escape), expected->AsJSon(false, escape));
  EXPECT_EQ(reply->GetCount(), 2);

  // The read-only view of the summaries says the same, of equal names the later.
  reply->Seal();
  ASSERT_TRUE(reply->Flat());
  EXPECT_EQ(reply->SummaryCount(), 2);
  EXPECT_EQ(reply->SummaryText(seven, TItemSummaryText::Title), "Caf\xC3\xA9 \"7\"");
  EXPECT_EQ(reply->SummaryDuration(seven), 180.5);
  std::string_view found;
  for (const auto& [summary, name, value] : {std::tuple{seven, "Genre", "4"}, std::tuple{seven, "genre", "3"},
                                              std::tuple{eight, "mood", "calm"}, std::tuple{eight, "bpm", ""}}) {
    EXPECT_EQ(reply->FindSummaryAttribute(summary, name, found), *value != '\0') << name;
    if (*value != '\0') {
      EXPECT_EQ(found, value) << name;
    }
  }
  int members = 0;
  reply->ForEachSummaryAttribute(seven, [&](std::string_view iName, std::string_view iValue) {
    ++members;
    if (iName == "Genre") {
      EXPECT_EQ(iValue, "4");
    }
  });
  EXPECT_EQ(members, 5);
  EXPECT_EQ(reply->AsJSon(false, false), expected->AsJSon(false, false));
  // Indented text in the tree's layout, and the server's body too, still from the flat summaries.
  for (bool escape : {false, true}) EXPECT_EQ(reply->AsJSon(true, escape), expected->AsJSon(true, escape));
  for (bool indent : {false, true})
    EXPECT_EQ(DBServerJSon(TRef<IPersistentStorage>(reply.Get()), indent),
              DBServerJSon(TRef<IPersistentStorage>(expected.Get()), indent));
  EXPECT_TRUE(reply->Flat());

  // Read and changed as a tree, it stays that tree.
  reply->GetItem(1)->AsObject()->SetString("Title", "Changed");
  reply->AddString("extra");
  expected->GetItem(1)->AsObject()->SetString("Title", "Changed");
  expected->AddString("extra");
  EXPECT_EQ(reply->AsJSon(false, false), expected->AsJSon(false, false));
  EXPECT_EQ(reply->GetCount(), 3);
}

// Reordered in place (cycles of several lengths and a summary that stays), each summary keeps all its
// members, the attributes added before included, whether they came in order or not; no order once
// sealed, and no order that is no permutation.
TEST(ItemListReply, OrdersItsSummariesWithTheirAttributes) {
  struct TAdded {
    int Summary;
    const char* Name;
    const char* Value;
  };
  const std::vector<TAdded> inOrder = {{2, "Genre", "of 2"}, {2, "Year", "2 too"}, {5, "Mood", "of 5"}};
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed);
    TRef<TItemListReply> reply = MakeRef<TItemListReply>();
    const std::string ids[] = {"0", "1", "2", "3", "4", "5"};
    for (int i = 0; i < 6; ++i) {
      TItemSummaryTexts texts;
      const std::string title = "T" + ids[i];  // the texts are views: the title lives until it is added
      texts[TItemSummaryText::ID] = ids[i];
      texts[TItemSummaryText::Title] = title;
      reply->AddSummary(texts, i);
    }
    for (const std::vector<uint32_t>& wrong : {std::vector<uint32_t>{0, 1, 2}, {0, 1, 2, 3, 4, 4}, {0, 1, 2, 3, 4, 6}})
      EXPECT_THROW(reply->OrderSummaries(wrong), std::logic_error);
    std::vector<TAdded> added = inOrder;
    if (reversed) std::reverse(added.begin(), added.end());
    for (const TAdded& a : added) reply->AddAttribute(a.Summary, a.Name, a.Value);
    reply->OrderSummaries({2, 0, 1, 5, 4, 3});
    std::string listed;
    for (int s = 0; s < reply->SummaryCount(); ++s)
      listed += std::string(reply->SummaryText(s, TItemSummaryText::ID)) + "=" +
                std::string(reply->SummaryText(s, TItemSummaryText::Title)) + "/" +
                std::to_string(static_cast<int>(reply->SummaryDuration(s))) + " ";
    EXPECT_EQ(listed, "2=T2/2 0=T0/0 1=T1/1 5=T5/5 4=T4/4 3=T3/3 ");
    reply->Seal();
    EXPECT_EQ(AttributesText(*reply), "0:Genre=of 2 0:Year=2 too 3:Mood=of 5 ");
    EXPECT_THROW(reply->OrderSummaries({0, 1, 2, 3, 4, 5}), std::logic_error);
    EXPECT_NE(reply->AsJSon(false, false).find(R"({"Genre":"of 2","Year":"2 too"},"Class":"","Color":"","Duration":2,)"),
              std::string::npos);
  }
}

// Attributes gathered by item id in another reply: each goes to its item's summary, one of an id
// without a summary is left out, the texts outlive the other reply, and a name that came out of
// order is put in order; a reply with attributes of its own takes over none.
TEST(ItemListReply, TakesOverAttributesGatheredByItemID) {
  TRef<TItemListReply> reply = MakeRef<TItemListReply>();
  const std::string ids[] = {"10", "20", "30"};
  for (const std::string& id : ids) {
    TItemSummaryTexts texts;
    texts[TItemSummaryText::ID] = id;
    reply->AddSummary(texts, 0);
  }
  TRef<TItemListReply> gathered = MakeRef<TItemListReply>();
  gathered->AddAttribute(10, "Mood", "calm");
  gathered->AddAttribute(99, "Genre", "of no item");
  gathered->AddAttribute(30, "Year", "1999");
  gathered->AddAttribute(10, "Genre", "Jazz");
  reply->AdoptAttributes(gathered, [](int iItem) { return iItem == 99 ? -1 : iItem / 10 - 1; });
  gathered = nullptr;
  reply->Seal();
  EXPECT_EQ(AttributesText(*reply), "0:Genre=Jazz 0:Mood=calm 2:Year=1999 ");

  TRef<TItemListReply> own = MakeRef<TItemListReply>();
  own->AddSummary(TItemSummaryTexts(), 0);
  own->AddAttribute(0, "Genre", "Rock");
  EXPECT_THROW(own->AdoptAttributes(MakeRef<TItemListReply>(), [](int) { return 0; }), std::logic_error);
}

TEST(ItemListReply, AnEmptyListingIsAnEmptyArray) {
  TRef<TItemListReply> reply = MakeRef<TItemListReply>();
  EXPECT_EQ(reply->AsJSon(false, false), "[]");
  EXPECT_EQ(reply->AsJSon(true, true), "[]");
  EXPECT_EQ(reply->GetCount(), 0);
  EXPECT_EQ(reply->AsArray()->GetCount(), 0);
}

TEST(ItemListReply, ASummaryWithoutAttributesIsIndentedAsItsTree) {
  TRef<TItemListReply> flat = MakeRef<TItemListReply>(), tree = MakeRef<TItemListReply>();
  TItemSummaryTexts texts;
  texts[TItemSummaryText::ID] = "1";
  for (TItemListReply* reply : {flat.Get(), tree.Get()}) reply->AddSummary(texts, 1.5);
  tree->GetItem(0);
  ASSERT_FALSE(tree->Flat());
  EXPECT_EQ(flat->AsJSon(true, true), tree->AsJSon(true, true));
}

}  // namespace
}  // namespace tarvok
