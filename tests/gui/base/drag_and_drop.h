// Drag and drop sent straight to a widget, as Qt delivers it, without a real drag.
#pragma once

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPoint>
#include <QWidget>

namespace tarvok::test {

// Drags iData over iWidget at iAt and drops it there; whether the drop was taken.
inline bool DragAndDrop(QWidget* iWidget, QPoint iAt, const QMimeData* iData) {
  QDragEnterEvent enter(iAt, Qt::CopyAction | Qt::MoveAction, iData, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(iWidget, &enter);
  if (!enter.isAccepted()) {
    QDragLeaveEvent leave;
    QApplication::sendEvent(iWidget, &leave);
    return false;
  }
  QDropEvent drop(QPointF(iAt), Qt::CopyAction | Qt::MoveAction, iData, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(iWidget, &drop);
  return drop.isAccepted();
}

}  // namespace tarvok::test
