// The hour-template item base: its field table, the fixed time read in every form a station's
// computers wrote it, and durations in the counts of old versions when the instance asks for them.
#include "scheduler/db_template_item.h"

#include "classes/log_hooks.h"
#include "classes/persistent_storage.h"
#include "classes/sxml.h"
#include "classes/text_functions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/tarvok_instance.h"

namespace tarvok {

std::string TBaseDBTemplateItem::GetClassTypeDescription(const std::string&) { return Tr("Hour template item"); }

void TBaseDBTemplateItem::DeclareFields(TFieldDeclarations<TBaseDBTemplateItem>& f) {
  f.NodeName("DBTemplateItem");
  f.Enum("Timing", &TBaseDBTemplateItem::fTiming, timNormal).XMLAttribute();
  f.TimeValue("Duration", &TBaseDBTemplateItem::fDuration).XMLAttribute();
  f.Boolean("Infinite", &TBaseDBTemplateItem::fInfinite).XMLAttribute();
  f.String("Opener", &TBaseDBTemplateItem::fOpener).XMLAttribute();
  f.String("Closer", &TBaseDBTemplateItem::fCloser).XMLAttribute();
  f.EnumSet("Options", &TBaseDBTemplateItem::fOptions, "Option");
  f.Time("FixTime", &TBaseDBTemplateItem::fFixTime).XMLAttribute();
  f.Integer("FixTimeFrame", &TBaseDBTemplateItem::fFixTimeFrame).XMLAttribute();
  f.String("HourRestrictions", &TBaseDBTemplateItem::fHourRestrictions);
}

TBaseDBTemplateItem::TTimelineFields TBaseDBTemplateItem::GetTimelineFields() {
  TReadLock lock(*this);
  return {fTiming, fFixTime, fFixTimeFrame, fDuration, fInfinite};
}

// A template shared between computers carries whatever form each of them wrote; a fixed time read
// as midnight would move a block of the hour, so the text that no form reads is named in the log.
TDateTime ReadTemplateFixTime(const std::string& iText) {
  const TDateTime iso = ISOToTime(iText, -1);
  if (iso >= 0) return iso;
  TDateTime time = 0;
  if (TryReadTimeOfDay(iText, time)) return time;
  SystemLog(lcWarning, Format(Tr("Hour template: the fixed time \"%s\" is no time of day, 00:00:00 is used"),
                              iText.c_str()));
  return 0;
}

void TBaseDBTemplateItem::DoLoadFromXML(const TRef<ISXMLNode>& iXML) {
  TPersistentListItem::DoLoadFromXML(iXML);
  // The table reads only the locale-free form; the forms of older writers follow here.
  if (iXML->HasAttribute("FixTime")) fFixTime = ReadTemplateFixTime(iXML->GetAttribute("FixTime"));
}

void TBaseDBTemplateItem::DoLoad(const TRef<IPersistentObject>& iSource) {
  TPersistentListItem::DoLoad(iSource);
  TRef<IPersistentStorage> fixTime = iSource->FindValue("FixTime");
  if (fixTime && fixTime->GetType() == TPersistentType::ptString)
    fFixTime = ReadTemplateFixTime(fixTime->AsString()->GetValue());
}

void TBaseDBTemplateItem::DoSaveXMLData(const TRef<ISXMLNode>& iElement, uint32_t iFilter) {
  TPersistentListItem::DoSaveXMLData(iElement, iFilter);
  // Old versions read durations only as counts of 100 nanoseconds.
  if (fDuration == 0) return;
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  if (instance && (instance->GetOptions() & Bit(goCompat3x)) != 0)
    iElement->SetAttribute("Duration", TimeValueToStr(true, fDuration));
}

}  // namespace tarvok
