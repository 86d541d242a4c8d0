/*
 * Opens a warning box that lists the problems one per line, or makes none.
 */
#include "ui/sources_notice.h"

#include <QMessageBox>

namespace tomeloom {

QMessageBox* showSourcesProblems(QWidget* parent, const QStringList& problems) {
    if (problems.isEmpty())
        return nullptr;
    auto* box = new QMessageBox(
        QMessageBox::Warning, QStringLiteral("提示"),
        QStringLiteral("网站规则文件中有内容无法使用，相应网站仍按内置规则工作：\n\n") +
            problems.join(QLatin1Char('\n')),
        QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    // The pointer stays valid only until the user closes the box.
    return box;
}

}  // namespace tomeloom
