#pragma once
// Style sheets that the window gives to widgets it makes at run time (the layout's own style
// sheets live in mainwindow.ui, whose search button wears the same colours).
//
// A button that can be pressed is white on the program's slate, darker under the mouse and while
// pressed; a disabled one is grey on grey, as the desktop draws it. (The grey-on-grey of the
// first drawing made every button look disabled.) Sizes of text are in points, so that they
// follow the system's font size as every other text of the window does.
#include <QRgb>
#include <QString>

namespace tomeloom {

inline constexpr QRgb kButtonFill = 0xff557072;
inline constexpr QRgb kDisabledButtonFill = 0xffe6e6e6;

// The side margin of the row buttons; the download list's nine columns leave its two buttons
// only a little room around them.
inline constexpr int kRowButtonSideMargin = 30;
inline constexpr int kDownloadRowButtonSideMargin = 6;

// Every per-row push button of both tables: "下载", "打开", "删除".
inline QString rowButtonStyle(int sideMargin = kRowButtonSideMargin) {
    return QStringLiteral(
               "QPushButton{margin:1px %1px 1px %1px;background:#557072;border:1px solid #557072;"
               "color:white;font-size:9pt;border-radius:10px;}")
               .arg(sideMargin) +
           QStringLiteral(
               "QPushButton:hover{background:#44595b;border-color:#44595b;}"
               "QPushButton:pressed{background:#384a4b;border-color:#384a4b;}"
               "QPushButton:disabled{background:#e6e6e6;border-color:#d4d4d4;color:#8c8c8c;}");
}

// A "下载" button whose hit has been queued: the disabled look, and no hover rule.
inline QString queuedButtonStyle() {
    return QStringLiteral(
        "QPushButton{margin:1px 30px 1px 30px;background:#e6e6e6;border:1px solid #d4d4d4;"
        "color:#8c8c8c;font-size:9pt;border-radius:10px;}");
}

}  // namespace tomeloom
