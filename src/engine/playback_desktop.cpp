// The playback control's part of a desktop: its element ("PlaybackControl" with the playlist and,
// when the options say so, the event list), read into new objects first and swapped in under the
// playlist's lock, so that a desktop that fails part-way changes nothing.
#include "classes/sxml.h"
#include "engine/event_list.h"
#include "engine/playback_control.h"

namespace tarvok {

TPlaybackControl::TDesktopContents TPlaybackControl::PrepareDesktopContents(const TRef<ISXMLNode>& iXML) {
  TDesktopContents contents;
  const TRef<ISXMLNodeList> children = iXML->GetChildNodes();
  for (int i = 0; i < children->GetCount(); ++i) {
    const TRef<ISXMLNode> child = children->GetItem(i);
    const std::string name = child->GetNodeName();
    if (name == "Playlist") {
      contents.Items = ReadItemsFromXML(child);
      contents.PlaylistXML = child;
    } else if (name == "EventList" && fEventList) {
      // Read into a list of its own: a bad event leaves the playlist's events as they were.
      TRef<IEventList> events = CreateEventList(fInstance);
      events->LoadFromXML(child);
      contents.Events = events;
    }
  }
  return contents;
}

void TPlaybackControl::CommitDesktopContents(TDesktopContents& ioContents) {
  InUpdate([&] {
    if (ioContents.PlaylistXML) LoadFromXMLWithItems(ioContents.PlaylistXML, ioContents.Items);
    if (ioContents.Events && fEventList) fEventList->Copy(TRef<IPersistentList>(ioContents.Events.Get()));
  });
  ioContents = {};
}

void TPlaybackControl::LoadFromXMLEx(const TRef<ISXMLNode>& iXML) {
  TDesktopContents contents = PrepareDesktopContents(iXML);
  CommitDesktopContents(contents);
}

TRef<ISXMLNode> TPlaybackControl::SaveAsXMLEx(const TRef<ISXMLDocument>& iDocument) {
  TReadLock lock(*this);
  const TRef<ISXMLNode> element = iDocument->CreateElement("PlaybackControl");
  element->AppendChild(SaveAsXML(iDocument, 0));
  if (fEventList && fState.Options.Contains(plcoSaveEvents)) element->AppendChild(fEventList->SaveAsXML(iDocument, 0));
  return element;
}

}  // namespace tarvok
