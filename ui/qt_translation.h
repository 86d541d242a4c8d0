#pragma once
// Qt's own words in Chinese: the standard buttons of a message box ("确定", "取消"), the
// context menu of a line edit, and the rest of what Qt writes itself. Every text of ours is
// Chinese already; without this, Qt's would be English beside them.
//
// The window process makes one right after its QApplication. It looks where Qt keeps its
// translations (Linux: the system's Qt; Windows: "translations" beside the program, named in
// qt.conf), then in a "translations" folder beside the executable. Without the file Qt's words
// stay English and nothing else changes.
#include <QTranslator>

namespace tomeloom {

class QtChineseTranslation {
public:
    QtChineseTranslation();
    ~QtChineseTranslation();
    QtChineseTranslation(const QtChineseTranslation&) = delete;
    QtChineseTranslation& operator=(const QtChineseTranslation&) = delete;

    bool installed() const { return installed_; }

private:
    QTranslator translator_;
    bool installed_ = false;
};

}  // namespace tomeloom
