// Tests of carts, the cart list and triggers: rectangles and look-ups, the stored form read and
// written, copies that keep their own playlist item, the climb of a trigger's change to the list,
// and refused input.
#include "engine/cartwall/cartwall_items.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classes/persistent_storage.h"
#include "classes/sxml.h"
#include "engine/cartwall/cartwall_fixtures.h"
#include "platform/exceptions.h"

namespace tarvok {
namespace {

// Checks carts, their lists and their triggers on their own, without a page or a player. The
// helpers build each object from the fixture's instance data and set values through the generic
// fields, while Load sends XML text through the same reader a list uses. Look-ups and stored forms
// are compared at once. Change notices are not: a test attaches Fixture.Collector as observer,
// makes its changes, calls Settle and only then takes what was collected, so that late or doubled
// notices show too.
struct CartwallItems : ::testing::Test {
  test::TCartwallFixture Fixture;

  // Without iItem the cart has no playlist item, which is a legal state: its caption is then "?"
  // and no PlaylistItem element is written. The ID is kept exactly as given, so tests can use IDs
  // that differ only in case.
  TRef<TAudioCartwallItem> Cart(const std::string& iID, const TRef<IPlaylistItem>& iItem = nullptr) {
    TRef<TAudioCartwallItem> cart = MakeRef<TAudioCartwallItem>(Fixture.Data(), iItem);
    cart->SetField("ID", Variant(iID));
    return cart;
  }
  // Gives an item with known values to compare: File("Bed") has the path /srv/jingles/Bed.mp3, the
  // title "Bed" and 12.5 as its duration. Title and duration are set by hand after the file name.
  TRef<IPlaylistItem> File(const std::string& iTitle) {
    TRef<TFilePlaylistItem> item = MakeRef<TFilePlaylistItem>(Fixture.Data());
    item->SetFilename("/srv/jingles/" + iTitle + ".mp3");
    item->SetTitle(iTitle);
    item->SetDuration(12.5);
    return TRef<IPlaylistItem>(item.Get());
  }
  // The two enumerations go in as int32 ordinals, since SetField takes a Variant. This is the
  // route on which ordinals outside the enumeration are refused with ERangeError. An empty iOther
  // means that no other cart is named, and the attribute is then left out of the stored form.
  TRef<ICartwallTrigger> Trigger(TCartwallTriggerCondition iCondition, TCartwallTriggerAction iAction,
                                 const std::string& iOther) {
    TRef<TCartwallTrigger> trigger = MakeRef<TCartwallTrigger>(Fixture.Data());
    trigger->SetField("Condition", Variant(static_cast<int32_t>(iCondition)));
    trigger->SetField("Action", Variant(static_cast<int32_t>(iAction)));
    trigger->SetField("OtherItem", Variant(iOther));
    return TRef<ICartwallTrigger>(trigger.Get());
  }
  // Carts get list positions in the order given. The list keeps its carts alive, so a caller may
  // pass a temporary, and the same cart may stand in several lists.
  TRef<TCartwallItemList> List(std::initializer_list<TRef<ICartwallItem>> iCarts) {
    TRef<TCartwallItemList> list = MakeRef<TCartwallItemList>(Fixture.Data());
    for (const TRef<ICartwallItem>& cart : iCarts) list->Add(TRef<IInterface>(cart.Get()));
    return list;
  }
  // Starts from an empty list, so all carts in the result come from iXML. An error while parsing
  // or loading passes through to the caller.
  TRef<TCartwallItemList> Load(const std::string& iXML) {
    TRef<TCartwallItemList> list = List({});
    list->LoadFromXML(CreateXMLDocFromXML(iXML)->GetDocumentElement());
    return list;
  }
  // Null becomes "nil", so a look-up that finds nothing can be compared as text like any other
  // result.
  static std::string ID(const TRef<ICartwallItem>& iCart) { return iCart ? iCart->GetField("ID").AsString() : "nil"; }
  // Asks the object for the audio interface. The result can be null, so check it before use where
  // the cart's kind is in question.
  static TRef<IAudioCartwallItem> Audio(const TRef<ICartwallItem>& iCart) { return Supports<IAudioCartwallItem>(iCart); }
};

TEST_F(CartwallItems, ACartCoversItsRectangleAndTheListFindsCartsByIDAndNumber) {
  // "{B}" and "{b}" differ only in case, to show that look-ups by ID compare exactly. Only b has a
  // playlist item to take a caption from.
  TRef<TAudioCartwallItem> a = Cart("{A}"), b = Cart("{B}", File("Sting")), c = Cart("{b}");
  // A rectangle is left, top, right, bottom, with right and bottom just past the last cell: {2, 1,
  // 3, 3} is 3 - 2 = 1 wide and 3 - 1 = 2 high.
  a->SetRect({2, 1, 3, 3});
  EXPECT_EQ((std::vector<int32_t>{a->GetLeft(), a->GetTop(), a->GetWidth(), a->GetHeight()}),
            (std::vector<int32_t>{2, 1, 1, 2}));
  EXPECT_EQ(a->GetRect(), (TRect{2, 1, 3, 3}));
  // Setting a cart's own rectangle again must change nothing. A mix-up of width with right edge
  // would make the cart grow here.
  a->SetRect(a->GetRect());
  EXPECT_EQ(a->GetRect(), (TRect{2, 1, 3, 3}));
  b->SetIndex(3);
  EXPECT_EQ(a->GetCaption(), "?");
  EXPECT_EQ(b->GetCaption(), "Sting");

  TRef<TCartwallItemList> list = List({TRef<ICartwallItem>(a.Get()), TRef<ICartwallItem>(b.Get()),
                                       TRef<ICartwallItem>(c.Get())});
  // Neither a nor c was given a number, so both have 0. The look-up returns the first in list
  // order.
  EXPECT_EQ(ID(list->FindByIndex(0)), "{A}");
  EXPECT_EQ(ID(list->FindByIndex(3)), "{B}");
  EXPECT_EQ(ID(list->FindByIndex(7)), "nil");
  EXPECT_EQ(list->IndexOfUniqueID("{b}"), 2);
  EXPECT_EQ(list->IndexOfUniqueID("{B}"), 1);
  EXPECT_EQ(list->IndexOfUniqueID("B"), -1);
  EXPECT_EQ(ID(list->FindByUniqueID("{b}")), "{b}");
  EXPECT_EQ(ID(list->FindByUniqueID("{c}")), "nil");

  auto ids = [](const TRef<ICartwallItemList>& iList) {
    std::vector<std::string> result;
    for (int i = 0; i < iList->GetCount(); ++i) result.push_back(ID(iList->GetItem(i)));
    return result;
  };
  // Found by the object, whichever interface is given.
  EXPECT_EQ(ids(list->GetOtherItems(TRef<ICartwallItem>(Audio(TRef<ICartwallItem>(b.Get())).Get()))),
            (std::vector<std::string>{"{A}", "{b}"}));
  // This cart is a new object that merely shares the ID "{B}", so nothing is left out. A
  // comparison by ID would wrongly drop b.
  EXPECT_EQ(ids(list->GetOtherItems(TRef<ICartwallItem>(Cart("{B}").Get()))),
            (std::vector<std::string>{"{A}", "{B}", "{b}"}));
  // The lists own nothing: the carts keep their owner.
  EXPECT_FALSE(a->GetOwner());
}

TEST_F(CartwallItems, ANumberAndTheGeometryCarryTheirOwnBitsAndOtherChangesAllBits) {
  TRef<TAudioCartwallItem> cart = Cart("{A}");
  cart->AddObserver(Fixture.Collector.Handle());
  // Five calls give four notices in call order: 8 for the number, 4 for the left edge, 4 for the
  // first height and all 32 bits (4294967295) for the options. The two geometry changes are not
  // merged into one, and setting the same height again posts nothing.
  cart->SetIndex(4);
  cart->SetLeft(1);
  cart->SetHeight(2);
  cart->SetHeight(2);  // no change
  cart->SetOptions({cioLoop});
  Fixture.Settle();
  EXPECT_EQ(Fixture.Collector.Take(),
            (std::vector<std::string>{"CARTWALLITEM_CHANGE 8", "CARTWALLITEM_CHANGE 4", "CARTWALLITEM_CHANGE 4",
                                      "CARTWALLITEM_CHANGE 4294967295"}));
}

TEST_F(CartwallItems, ReadingTakesDefaultsForWhatIsMissingAndTheLastPlaylistItem) {
  // Cart is the XML of one cart, which the loop wraps in a CartwallItems element. Check gets the
  // cart that was read from it.
  struct Case {
    const char* Name;
    std::string Cart;
    std::function<void(IAudioCartwallItem&)> Check;
  };
  const Case cases[] = {
      {"no size", R"(<CartwallItem Class="Audio" ID="x" Left="1"/>)",
       [](IAudioCartwallItem& c) {
         // Only Left="1" is given: top falls back to 0 and width and height to 1, so the right
         // edge is 1 + 1 = 2 and the bottom 0 + 1 = 1.
         EXPECT_EQ(c.GetRect(), (TRect{1, 0, 2, 1}));
         EXPECT_FALSE(c.GetPlaylistItem());
         EXPECT_EQ(c.GetCaption(), "?");
       }},
      {"two playlist items, another element name",
       R"(<Cart Class="Audio"><PlaylistItem Class="Dummy"><Title>First</Title></PlaylistItem>)"
       R"(<PlaylistItem Class="Dummy"><Title>Second</Title></PlaylistItem></Cart>)",
       [](IAudioCartwallItem& c) { EXPECT_EQ(c.GetPlaylistItem()->GetTitle(), "Second"); }},
      {"an option whose value says off",
       R"(<CartwallItem Class="Audio"><Options><Option Name="Loop" Value="off"/><Option Name=""/>)"
       R"(<Option Name="NoIcon"/></Options></CartwallItem>)",
       [](IAudioCartwallItem& c) { EXPECT_EQ(c.GetOptions(), (TCartwallItemOptions{cioLoop, cioNoIcon})); }},
      {"triggers without an action, with an unknown one and under any name",
       R"(<CartwallItem Class="Audio"><Triggers><CartwallTrigger Condition="OnStop" OtherItem="y"/>)"
       R"(<Trigger Action="Explode"/><CartwallTrigger Condition="OnStartNext" Action="Nothing"/></Triggers>)"
       R"(</CartwallItem>)",
       [](IAudioCartwallItem& c) {
         // All three elements become triggers, also the one named Trigger, since the reader does
         // not go by the element's name here.
         TRef<ICartwallTriggerList> triggers = c.GetTriggers();
         ASSERT_EQ(triggers->GetCount(), 3);
         auto field = [&](int i, const char* key) { return triggers->GetItem(i)->GetField(key).AsString(); };
         // The fields read back as ordinals, so their texts are joined and compared with the
         // joined ordinals of the enumerators. The missing action was read as StartItem.
         EXPECT_EQ(field(0, "Condition") + field(0, "Action") + field(0, "OtherItem"),
                   std::to_string(tcOnStop) + std::to_string(taStartItem) + "y");
         // The missing condition becomes OnStart and the unknown action name "Explode" becomes
         // StartItem. Reading falls back where SetField with a bad ordinal throws.
         EXPECT_EQ(field(1, "Condition") + field(1, "Action"), std::to_string(tcOnStart) + std::to_string(taStartItem));
         EXPECT_EQ(field(2, "Condition") + field(2, "Action"),
                   std::to_string(tcOnStartNext) + std::to_string(taNothing));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TCartwallItemList> list = Load("<CartwallItems>" + c.Cart + "</CartwallItems>");
    ASSERT_EQ(list->GetCount(), 1);
    TRef<IAudioCartwallItem> cart = Audio(list->GetItem(0));
    ASSERT_TRUE(cart);
    c.Check(*cart);
  }
}

TEST_F(CartwallItems, WritingLeavesOutWhatIsEmptyKeepsTheTriggerActionAndRoundTripsExactly) {
  TRef<TAudioCartwallItem> plain = Cart("{A}");
  // A trigger left at its defaults. Its condition OnStart and its empty OtherItem are not written,
  // but the action is, although StartItem is also what a missing action reads as.
  plain->GetTriggers()->Add(TRef<IInterface>(MakeRef<TCartwallTrigger>(Fixture.Data()).Get()));
  EXPECT_EQ(List({TRef<ICartwallItem>(plain.Get())})->GetXML(false),
            R"(<CartwallItems><CartwallItem Class="Audio" ID="{A}"><Triggers><CartwallTrigger Action="StartItem"/>)"
            R"(</Triggers></CartwallItem></CartwallItems>)");

  TRef<TAudioCartwallItem> full = Cart("{B}", File("Top of the hour"));
  // Left is 0 and must be missing from the XML, while Top="1", Width="2" (2 - 0) and Height="2" (3
  // - 1) must be there.
  full->SetRect({0, 1, 2, 3});
  full->SetOptions(TCartwallItemOptions::All());
  full->GetTriggers()->Add(TRef<IInterface>(Trigger(tcOnStart, taStopAllOnThisPage, "").Get()));
  full->GetTriggers()->Add(TRef<IInterface>(Trigger(tcOnStop, taStartItem, "{A}").Get()));
  TRef<ICartwallTrigger> withActions = Trigger(tcOnStartNext, taNothing, "");
  // The field hands out the trigger's own action list and not a copy: the note added through it
  // has to appear in the trigger's XML below.
  TRef<IActionList> actions = Supports<IActionList>(withActions->GetField("AdditionalActions").AsInterface());
  TRef<test::TNoteAction> note = MakeRef<test::TNoteAction>(Fixture.Data());
  note->SetData("PLAYER 1-1 START");
  actions->Add(TRef<IInterface>(note.Get()));
  full->GetTriggers()->Add(TRef<IInterface>(withActions.Get()));
  TRef<TCartwallItemList> list = List({TRef<ICartwallItem>(plain.Get()), TRef<ICartwallItem>(full.Get())});

  const std::string xml = list->GetXML(true);
  for (const char* part :
       {R"(<CartwallItem Class="Audio" ID="{B}" Top="1" Width="2" Height="2">)",
        R"(<Option Name="FadeOnStopCommand" Value="on"/>)",
        R"(<CartwallTrigger Action="StopAllOnThisPage"/>)",
        R"(<CartwallTrigger Condition="OnStop" Action="StartItem" OtherItem="{A}"/>)",
        R"(<Action Class="Note">)", R"(<PlaylistItem Class="File">)"})
    EXPECT_NE(xml.find(part), std::string::npos) << part << "\n" << xml;
  // The playlist item is the cart's last child.
  EXPECT_LT(xml.find("</Triggers>"), xml.find("<PlaylistItem"));
  TRef<TCartwallItemList> loaded = Load(xml);
  // Comparing the whole text catches a value that is lost, reordered or given another default on
  // the way, also where the parts above do not look.
  EXPECT_EQ(loaded->GetXML(true), xml);
  EXPECT_EQ(Audio(loaded->GetItem(1))->GetPlaylistItem()->GetTitle(), "Top of the hour");
  // The value tree carries the same.
  TRef<TCartwallItemList> copied = List({});
  copied->Load(list->Save(0));
  EXPECT_EQ(copied->GetXML(true), xml);
}

TEST_F(CartwallItems, AssigningFromAnotherCartCopiesItsValuesIntoTheOwnPlaylistItem) {
  TRef<TAudioCartwallItem> source = Cart("{S}", File("Bed"));
  source->SetRect({1, 1, 3, 2});
  source->SetOptions({cioExitLoop});
  source->GetTriggers()->Add(TRef<IInterface>(Trigger(tcOnStop, taFadeOutItem, "{X}").Get()));
  // Held by the test so that the object's address can be compared after the assignment.
  TRef<IPlaylistItem> own = File("Old");
  TRef<TAudioCartwallItem> target = Cart("{T}", own);

  target->Assign(TRef<ISerializable>(source.Get()));
  // The target keeps its item object and only the values inside change, from "Old" to "Bed".
  // Whoever holds a reference to that item therefore sees the new values.
  EXPECT_EQ(target->GetPlaylistItem().Get(), own.Get());
  EXPECT_EQ(own->GetTitle(), "Bed");
  // The ID is part of this text, so it is copied as well: the target is now "{S}" like its source.
  EXPECT_EQ(target->GetXML(false), source->GetXML(false));
  // The triggers are copies: the source's stay its own and change alone.
  TRef<ICartwallTrigger> theirs = source->GetTriggers()->GetItem(0);
  // Had the assignment moved the triggers instead of copying them, their owner would now be the
  // target's list.
  EXPECT_EQ(theirs->GetOwner(), TRef<IInterface>(source->GetTriggers().Get()));
  theirs->SetField("OtherItem", Variant("{Y}"));
  EXPECT_EQ(target->GetTriggers()->GetItem(0)->GetField("OtherItem").AsString(), "{X}");

  // A cart without an item gets a copy of the other's; one assigned from a cart without loses its own.
  TRef<TAudioCartwallItem> empty = Cart("{E}");
  empty->Assign(TRef<ISerializable>(source.Get()));
  ASSERT_TRUE(empty->GetPlaylistItem());
  EXPECT_NE(empty->GetPlaylistItem().Get(), source->GetPlaylistItem().Get());
  EXPECT_EQ(empty->GetPlaylistItem()->GetTitle(), "Bed");
  target->Assign(TRef<ISerializable>(Cart("{N}").Get()));
  EXPECT_FALSE(target->GetPlaylistItem());
}

TEST_F(CartwallItems, AChangeInsideATriggerReachesTheCartListOnceAsAChangeOfTheCart) {
  TRef<TAudioCartwallItem> cart = Cart("{A}");
  TRef<ICartwallTrigger> trigger = Trigger(tcOnStart, taNothing, "");
  cart->GetTriggers()->Add(TRef<IInterface>(trigger.Get()));
  TRef<TCartwallItemList> list = List({TRef<ICartwallItem>(cart.Get())});
  // Lets the notices of the set-up run out before the collector is attached. Otherwise they would
  // be counted with the first edit.
  Fixture.Settle();
  list->AddObserver(Fixture.Collector.Handle());
  // The list names the cart's object ID and all bits. What changed inside the cart is not told, so
  // the text is the same for all three edits.
  const std::string expected = "CARTWALLITEMS_ITEMCHANGE " + std::to_string(cart->GetObjectID()) + " 4294967295";

  TRef<IActionList> actions = Supports<IActionList>(trigger->GetField("AdditionalActions").AsInterface());
  TRef<test::TNoteAction> note = MakeRef<test::TNoteAction>(Fixture.Data());
  // The order matters: the second edit changes the note that the first one added. Before that the
  // note has no connection to the cart.
  const std::pair<const char*, std::function<void()>> edits[] = {
      {"an action added", [&] { actions->Add(TRef<IInterface>(note.Get())); }},
      {"an action changed", [&] { note->SetData("PLAYER 1-1 STOP"); }},
      {"a field of the trigger", [&] { trigger->SetField("OtherItem", Variant("{B}")); }},
  };
  for (const auto& [name, edit] : edits) {
    SCOPED_TRACE(name);
    edit();
    // The change climbs from action to trigger to cart to list, so the first notice is waited for.
    // Settle then lets a second one arrive, which would break the comparison with exactly one.
    ASSERT_TRUE(test::WaitFor([&] { return Fixture.Collector.Count() > 0; }));
    Fixture.Settle();
    EXPECT_EQ(Fixture.Collector.Take(), std::vector<std::string>{expected});
  }
}

TEST_F(CartwallItems, UnknownCartClassesAndOrdinalsOutsideTheEnumerationsAreRefused) {
  TRef<TCartwallItemList> list = List({TRef<ICartwallItem>(Cart("{A}").Get())});
  const std::string before = list->GetXML(false);
  for (const auto& [cart, message] :
       {std::pair<const char*, const char*>{R"(<CartwallItem Class="Video"/>)", "Unknown class: Video"},
        {R"(<CartwallItem Class=""/>)", "Unknown class: "},
        {R"(<CartwallItem/>)", "Unknown class: "}}) {
    SCOPED_TRACE(cart);
    try {
      // A valid cart stands before the refused one. If the list were filled while reading, that
      // cart would have replaced "{A}" by the time the error is thrown.
      list->LoadFromXML(
          CreateXMLDocFromXML(std::string("<CartwallItems><CartwallItem Class=\"Audio\"/>") + cart + "</CartwallItems>")
              ->GetDocumentElement());
      ADD_FAILURE() << "loaded";
    } catch (const EMessage& e) {
      // A missing Class attribute gives the same message as an empty one, with nothing after the
      // colon.
      EXPECT_STREQ(e.what(), message);
    }
    EXPECT_EQ(list->GetXML(false), before);
  }

  TRef<ICartwallTrigger> trigger = Trigger(tcOnStop, taFadeOutItem, "{B}");
  const std::string kept = trigger->GetXML(false);
  for (const auto& [field, ordinal] : {std::pair<const char*, int32_t>{"Condition", 3}, {"Condition", -1},
                                       {"Action", 6}, {"Action", 1000}}) {
    SCOPED_TRACE(testing::Message() << field << " " << ordinal);
    EXPECT_THROW(trigger->SetField(field, Variant(ordinal)), ERangeError);
    // The ordinal must be checked before it is stored: after the throw the trigger still has its
    // old condition and action.
    EXPECT_EQ(trigger->GetXML(false), kept);
  }
}

}  // namespace
}  // namespace tarvok
