#include "web/html_document.h"

#include <QRegularExpression>

#include "web/text_codec.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <QHash>
#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tomeloom {
namespace {

struct DocDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct ContextDeleter {
    void operator()(xmlXPathContext* context) const { xmlXPathFreeContext(context); }
};
struct CompiledDeleter {
    void operator()(xmlXPathCompExpr* expression) const { xmlXPathFreeCompExpr(expression); }
};
struct ObjectDeleter {
    void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};
struct XmlCharDeleter {
    void operator()(xmlChar* text) const { xmlFree(text); }
};
using XmlText = std::unique_ptr<xmlChar, XmlCharDeleter>;

// libxml2 sets up its globals on first use; page threads must not race for that.
void initParserOnce() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

QString takeText(xmlChar* raw) {
    XmlText text(raw);
    if (!text)
        return QString();
    const auto* bytes = reinterpret_cast<const char*>(text.get());
    return fromUtf8(bytes, static_cast<qsizetype>(std::strlen(bytes)));
}

// Collects the first error of an evaluation instead of letting libxml2 print it.
void captureError(void* user, xmlErrorPtr error) {
    auto* message = static_cast<QString*>(user);
    if (message->isEmpty() && error != nullptr && error->message != nullptr)
        *message = QString::fromUtf8(error->message).trimmed();
}

[[noreturn]] void throwXPathError(const QString& error, const QString& expression) {
    const QString reason = error.isEmpty() ? QStringLiteral("error") : error;
    throw XPathError(QStringLiteral("XPath %1: %2").arg(reason, expression).toStdString());
}

// Some evaluation errors (an unknown function) bypass the context's handler and would be printed.
void ignoreGenericError(void*, const char*, ...) {}

}  // namespace

struct HtmlDocument::Impl {
    std::unique_ptr<xmlDoc, DocDeleter> doc;
    // Made on the first evaluation and kept for the next: a new one sets up all of XPath's
    // functions again.
    std::unique_ptr<xmlXPathContext, ContextDeleter> context;
};

HtmlDocument::HtmlDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HtmlDocument::HtmlDocument(HtmlDocument&&) noexcept = default;
HtmlDocument& HtmlDocument::operator=(HtmlDocument&&) noexcept = default;
HtmlDocument::~HtmlDocument() = default;

HtmlDocument HtmlDocument::parse(const QString& text) {
    // A byte-order mark that survived decoding would otherwise become text before the root.
    qsizetype start = 0;
    while (start < text.size() && text.at(start) == QChar(0xFEFF))
        ++start;
    return parseUtf8(QStringView(text).mid(start).toUtf8());
}

HtmlDocument HtmlDocument::parseUtf8(const QByteArray& utf8) {
    initParserOnce();
    auto impl = std::make_unique<Impl>();
    const char* data = utf8.constData();
    qsizetype size = utf8.size();
    while (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
        data += 3;
        size -= 3;
    }
    // Only white space (as QByteArray::trimmed sees it) holds no document.
    const bool blank = std::all_of(data, data + size, [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    });
    if (!blank) {
        // COMPACT keeps short text inside its node: fewer allocations on large result pages.
        // HUGE lifts the parser's 10 MB cap on one text node, which would cut a long chapter
        // short without a word; the size of a page is bounded where it is fetched.
        const int options = HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                            HTML_PARSE_RECOVER | HTML_PARSE_COMPACT | XML_PARSE_HUGE;
        impl->doc.reset(htmlReadMemory(data, int(size), nullptr, "UTF-8", options));
    }
    return HtmlDocument(std::move(impl));
}

bool HtmlDocument::isEmpty() const {
    return !impl_->doc || xmlDocGetRootElement(impl_->doc.get()) == nullptr;
}

namespace {

using XPathResult = std::unique_ptr<xmlXPathObject, ObjectDeleter>;

using CompiledExpression = std::unique_ptr<xmlXPathCompExpr, CompiledDeleter>;

// Expressions compiled before, by their text, for the whole process. A crawl evaluates its
// site's few expressions on every page, and several crawls run side by side on threads of their
// own. A compiled expression is lent to one evaluation at a time and comes back after it, so two
// threads on the same rule at once each evaluate a copy of their own.
//
// Not kept per thread (thread_local): with mingw-w64's posix threads, a thread_local's destructor
// runs at the end of its thread after the storage it lives in has already been freed, so the
// Windows build wrote into freed heap blocks each time a crawl's thread ended.
class CompiledExpressions {
public:
    // The compiled expression a Loan holds goes back to the shelf when the loan goes.
    class Loan {
    public:
        Loan(CompiledExpressions& shelf, QString expression, CompiledExpression compiled)
            : shelf_(shelf), expression_(std::move(expression)), compiled_(std::move(compiled)) {}
        ~Loan() {
            if (compiled_)
                shelf_.giveBack(std::move(expression_), std::move(compiled_));
        }
        Loan(const Loan&) = delete;
        Loan& operator=(const Loan&) = delete;

        xmlXPathCompExpr* get() const { return compiled_.get(); }

    private:
        CompiledExpressions& shelf_;
        QString expression_;
        CompiledExpression compiled_;
    };

    // The compiled `expression`; compiles it with `context` (whose handler gets the error) when
    // none is free. Holds null when it does not compile, which is never kept, so that every use
    // reports the error.
    Loan lend(const QString& expression, xmlXPathContext* context) {
        {
            std::lock_guard guard(lock_);
            if (const auto found = idle_.find(expression);
                found != idle_.end() && !found->second.empty()) {
                CompiledExpression compiled = std::move(found->second.back());
                found->second.pop_back();
                --idleCount_;
                return Loan(*this, expression, std::move(compiled));
            }
        }
        const QByteArray source = expression.toUtf8();
        CompiledExpression compiled(
            xmlXPathCtxtCompile(context, reinterpret_cast<const xmlChar*>(source.constData())));
        return Loan(*this, expression, std::move(compiled));
    }

private:
    void giveBack(QString expression, CompiledExpression compiled) {
        std::lock_guard guard(lock_);
        // Expressions made up on the fly (a search of every site, a fuzzer) must not pile up.
        if (idleCount_ >= kMostKept) {
            idle_.clear();
            idleCount_ = 0;
        }
        idle_[std::move(expression)].push_back(std::move(compiled));
        ++idleCount_;
    }

    static constexpr std::size_t kMostKept = 256;
    struct Hash {
        std::size_t operator()(const QString& text) const { return qHash(text); }
    };
    std::mutex lock_;
    std::unordered_map<QString, std::vector<CompiledExpression>, Hash> idle_;
    std::size_t idleCount_ = 0;
};

// Never destroyed: a thread still evaluating while the process ends (one left running when
// main() returns) must not find the shelf gone under it.
CompiledExpressions& compiledExpressions() {
    static auto* const shelf = new CompiledExpressions;
    return *shelf;
}

using Context = std::unique_ptr<xmlXPathContext, ContextDeleter>;

// The evaluated expression; nothing for a page with no tree. `context` is the page's, made here
// on first use.
XPathResult evaluate(xmlDoc* doc, Context& pageContext, bool empty, const QString& expression) {
    QString error;
    // libxml2 keeps this handler per thread.
    xmlSetGenericErrorFunc(nullptr, ignoreGenericError);
    if (!pageContext) {
        pageContext.reset(xmlXPathNewContext(doc));
        if (!pageContext)
            throw XPathError("XPath: out of memory");
    }
    xmlXPathContext* context = pageContext.get();
    context->error = captureError;
    context->userData = &error;
    // An evaluation can leave its last context node behind.
    context->node = reinterpret_cast<xmlNode*>(doc);
    context->contextSize = -1;
    context->proximityPosition = -1;

    const CompiledExpressions::Loan loan = compiledExpressions().lend(expression, context);
    xmlXPathCompExpr* compiled = loan.get();
    if (!compiled) {
        context->userData = nullptr;
        throwXPathError(error, expression);
    }
    // An empty page has no tree to search, but a broken expression is still an error on it.
    if (empty) {
        context->userData = nullptr;
        return XPathResult(nullptr);
    }

    context->opLimit = HtmlDocument::kOperationBudget;
    context->opCount = 0;
    XPathResult result(xmlXPathCompiledEval(compiled, context));
    context->userData = nullptr;
    // libxml2 leaves the count at the limit when it stops an evaluation for it.
    if (context->opCount >= context->opLimit)
        throw XPathBudgetExceeded(QStringLiteral("XPath ran out of its budget of steps: %1")
                                      .arg(expression)
                                      .toStdString());
    if (!result) {
        throwXPathError(error, expression);
    }
    return result;
}

// The element nodes of a node-set result, in document order.
std::vector<xmlNode*> elementsOf(const XPathResult& result) {
    std::vector<xmlNode*> out;
    if (!result || result->type != XPATH_NODESET || result->nodesetval == nullptr)
        return out;
    xmlXPathNodeSetSort(result->nodesetval);
    for (int i = 0; i < result->nodesetval->nodeNr; ++i)
        if (result->nodesetval->nodeTab[i]->type == XML_ELEMENT_NODE)
            out.push_back(result->nodesetval->nodeTab[i]);
    return out;
}

QString nameOf(const xmlNode* node) {
    return QString::fromUtf8(reinterpret_cast<const char*>(node->name)).toLower();
}

QString attributeOf(xmlNode* node, const char* name) {
    return takeText(xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)));
}

bool isBlock(const QString& name) {
    static const QStringList blocks = {
        QStringLiteral("p"),      QStringLiteral("div"),     QStringLiteral("li"),
        QStringLiteral("ul"),     QStringLiteral("ol"),      QStringLiteral("dl"),
        QStringLiteral("dd"),     QStringLiteral("dt"),      QStringLiteral("tr"),
        QStringLiteral("table"),  QStringLiteral("section"), QStringLiteral("article"),
        QStringLiteral("center"), QStringLiteral("pre"),     QStringLiteral("blockquote"),
        QStringLiteral("main")};
    return blocks.contains(name);
}

// Parts of a page that carry no words of the text a reader reads.
bool isLeftOut(xmlNode* node) {
    static const QStringList skipped = {
        QStringLiteral("script"),   QStringLiteral("style"),  QStringLiteral("noscript"),
        QStringLiteral("template"), QStringLiteral("iframe"), QStringLiteral("form"),
        QStringLiteral("select"),   QStringLiteral("button"), QStringLiteral("nav"),
        QStringLiteral("header"),   QStringLiteral("footer"), QStringLiteral("aside"),
        QStringLiteral("a"),        QStringLiteral("h1"),     QStringLiteral("h2"),
        QStringLiteral("h3"),       QStringLiteral("h4"),     QStringLiteral("h5"),
        QStringLiteral("h6")};
    const QString name = nameOf(node);
    if (skipped.contains(name))
        return true;
    static const QRegularExpression separators(QStringLiteral("[\\s_-]+"));
    for (const char* attribute : {"class", "id"})
        for (const QString& token :
             attributeOf(node, attribute).toLower().split(separators, Qt::SkipEmptyParts))
            if (token == QLatin1String("nav") || token.startsWith(QLatin1String("nav")))
                return true;
    QString style = attributeOf(node, "style").toLower();
    style.remove(QLatin1Char(' '));
    return style.contains(QLatin1String("display:none")) ||
           style.contains(QLatin1String("visibility:hidden"));
}

bool isBlankText(const QString& text) {
    for (const QChar c : text)
        if (!c.isSpace())
            return false;
    return true;
}

void endLine(QString& line, QStringList& lines) {
    int begin = 0;
    int end = line.size();
    const auto ascii = [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') ||
               c == QLatin1Char('\r');
    };
    while (begin < end && ascii(line.at(begin)))
        ++begin;
    while (end > begin && ascii(line.at(end - 1)))
        --end;
    const QString kept = line.mid(begin, end - begin);
    if (!isBlankText(kept))
        lines << kept;
    line.clear();
}

void collectLines(xmlNode* parent, QString& line, QStringList& lines) {
    for (xmlNode* child = parent->children; child != nullptr; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            // Line breaks inside the markup are no part of the text; <br> and blocks are.
            QString text = takeText(xmlNodeGetContent(child));
            text.replace(QLatin1Char('\r'), QLatin1Char(' '))
                .replace(QLatin1Char('\n'), QLatin1Char(' '));
            line += text;
            continue;
        }
        if (child->type != XML_ELEMENT_NODE || isLeftOut(child))
            continue;
        const QString name = nameOf(child);
        if (name == QLatin1String("br")) {
            endLine(line, lines);
            continue;
        }
        const bool block = isBlock(name);
        if (block)
            endLine(line, lines);
        collectLines(child, line, lines);
        if (block)
            endLine(line, lines);
    }
}

void collectLinks(xmlNode* parent, QString& heading, std::vector<PageLink>& links) {
    for (xmlNode* child = parent->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE)
            continue;
        const QString name = nameOf(child);
        if (name == QLatin1String("dt"))
            heading = takeText(xmlNodeGetContent(child)).simplified();
        if (name == QLatin1String("a") &&
            xmlHasProp(child, reinterpret_cast<const xmlChar*>("href"))) {
            links.push_back(
                PageLink{attributeOf(child, "href"), takeText(xmlNodeGetContent(child)), heading});
            continue;
        }
        collectLinks(child, heading, links);
    }
}

}  // namespace

QStringList HtmlDocument::xpath(const QString& expression) const {
    const XPathResult result = evaluate(impl_->doc.get(), impl_->context, isEmpty(), expression);
    QStringList out;
    if (!result)
        return out;
    if (result->type == XPATH_NODESET) {
        xmlNodeSet* nodes = result->nodesetval;
        if (nodes == nullptr)
            return out;
        xmlXPathNodeSetSort(nodes);
        out.reserve(nodes->nodeNr);
        for (int i = 0; i < nodes->nodeNr; ++i)
            out << takeText(xmlXPathCastNodeToString(nodes->nodeTab[i]));
    } else {
        out << takeText(xmlXPathCastToString(result.get()));
    }
    return out;
}

std::vector<QStringList> HtmlDocument::paragraphs(const QString& expression) const {
    std::vector<QStringList> out;
    for (xmlNode* element :
         elementsOf(evaluate(impl_->doc.get(), impl_->context, isEmpty(), expression))) {
        QString line;
        QStringList lines;
        collectLines(element, line, lines);
        endLine(line, lines);
        out.push_back(lines);
    }
    return out;
}

std::vector<std::vector<PageLink>> HtmlDocument::links(const QString& expression) const {
    std::vector<std::vector<PageLink>> out;
    for (xmlNode* element :
         elementsOf(evaluate(impl_->doc.get(), impl_->context, isEmpty(), expression))) {
        QString heading;
        std::vector<PageLink> found;
        collectLinks(element, heading, found);
        out.push_back(std::move(found));
    }
    return out;
}

std::optional<QString> HtmlDocument::xpathFirst(const QString& expression) const {
    QStringList all = xpath(expression);
    if (all.isEmpty())
        return std::nullopt;
    return all.first();
}

}  // namespace tomeloom
