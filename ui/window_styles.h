#pragma once
// Style sheets that the window gives to widgets it makes at run time (the layout's own style
// sheets live in mainwindow.ui).
#include <QString>

namespace tomeloom {

// Every per-row push button of both tables: "下载", "打开", "删除".
inline QString rowButtonStyle() {
    return QStringLiteral(
        "QPushButton{margin:1px 30px 1px 30px;background:LightGray;border:1px solid #F3F3F5;"
        "color:#698081;font-size:12px;border-radius:10px;}"
        "QPushButton:hover{color:white;border:1px solid #F3F3F5;border-radius:10px;"
        "background:#698081;}");
}

// A "下载" button whose hit has been queued: dark and without a hover rule.
inline QString queuedButtonStyle() {
    return QStringLiteral(
        "QPushButton{margin:1px 30px 1px 30px;background:black;border:1px solid #F3F3F5;"
        "color:#698081;font-size:12px;border-radius:10px;}");
}

}  // namespace tomeloom
