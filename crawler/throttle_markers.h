#pragma once
// What a site shows in place of a chapter when it is asked too often, or while a challenge checks
// the browser: a page served with 200 whose words must never become a chapter's text.
//
// The markers count only on a page whose chapter text is short (kShortText characters or
// fewer): there they are looked for in the text and in the page's <title>. A real chapter is
// thousands of characters long and may well say "请稍后再试" in its story; a throttle page says
// little else. A page whose chapter text is empty is looked at whole, markup included, since a
// challenge page names itself in its scripts and form addresses ("cf-chl").
#include <QString>
#include <QStringList>

#include "engine/response.h"

namespace tomeloom {

class ThrottleMarkers {
public:
    static constexpr int kShortText = 500;

    // The common markers, with a site's own (from its rules) after them.
    explicit ThrottleMarkers(const QStringList& extra = {});

    // The markers every site is checked for.
    static const QStringList& common();

    // True when `page`, whose chapter text came out as `text`, is a throttle or challenge page.
    bool isThrottlePage(const Response& page, const QString& text) const;

    const QStringList& markers() const { return markers_; }

private:
    bool anyIn(const QString& text) const;

    QStringList markers_;
};

}  // namespace tomeloom
