#pragma once
// Books whose pages are not in their site's own shape but in one of the page families that many
// novel sites share, as a site looks after it changed its markup: the site's rules find nothing
// there and the program has to recognise the family. Also the shapes that trip a crawl that
// reads every page alone: a chapter split over two pages, and pages that only show a loading
// placeholder.
#include <set>

namespace fakesite {

enum class ListShape {
    Site,           // the site's own index page
    ListWrappedDd,  // #list dl, <a> wrapping <dd>, a "最新章节" block before the "正文" heading
    ListmainDl,   // div.listmain dl, <dd><a>, a "最新章节" block before the "正文卷" heading
    SectionList,  // a latest ul.section-list, then the whole book in another, <li><a>
    ChapterlistId,       // ul#chapterlist
    ChapterlistClass,    // div.chapterlist with a list inside
    Zjlist,              // dl.zjlist on its own
    SiteWithLatestBlock  // the site's own list, opening with the newest chapters it repeats
};

enum class TextShape {
    Site,               // the site's own chapter page
    ContentParagraphs,  // #content with a <p> per line, a script, a style and navigation inside
    ContentClass,       // .content with <br> lines
    ChapterContent,     // #chaptercontent with <br> lines
    BookText,           // #BookText with a <p> per line
    Txt                 // #txt with <br> lines
};

struct PageShape {
    ListShape list = ListShape::Site;
    TextShape text = TextShape::Site;
    // Every chapter over two pages: "下一页" on the first leads to "<chapter>_2.html". Only for
    // the family text shapes.
    bool splitChapters = false;
    // Chapters whose page shows only "章节内容加载中..." where the text would be.
    std::set<int> loadingChapters;
    // The index page's head carries the book's details as og: meta tags, with a cover image at
    // coverPath() (see site_pages.h for what they say).
    bool ogDetails = false;
};

}  // namespace fakesite
