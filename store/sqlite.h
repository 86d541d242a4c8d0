#pragma once
// sqlite3's C API behind owners that finalize and close on every path. Every failure throws
// StoreError with SQLite's own reason and its kind, so a caller can tell a damaged file from a
// locked or full one.
#include <QByteArray>
#include <QString>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace tomeloom::store {

enum class StoreFault { Corrupt, Locked, Full, Other };

class StoreError : public std::runtime_error {
public:
    StoreError(StoreFault fault, const std::string& what)
        : std::runtime_error(what), fault_(fault) {}
    StoreFault fault() const { return fault_; }

private:
    StoreFault fault_;
};

class Statement;

class Connection {
public:
    // Opens (and creates) the database file; throws StoreError.
    explicit Connection(const QString& path);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void exec(const char* sql);
    // BEGIN IMMEDIATE and COMMIT, prepared once: a download runs them many times a second.
    void begin();
    void commit();
    // As exec(), but a lock that SQLite reports at once, without waiting for it, is tried again
    // until the busy timeout has passed.
    void execWhileLocked(const char* sql);
    Statement prepare(const char* sql);
    sqlite3* handle() const { return db_; }
    // Throws the StoreError for result code `code`, with `context` in front of SQLite's reason.
    [[noreturn]] void fail(int code, const char* context) const;

private:
    void runKept(sqlite3_stmt*& statement, const char* sql);

    sqlite3* db_ = nullptr;
    sqlite3_stmt* begin_ = nullptr;
    sqlite3_stmt* commit_ = nullptr;
};

class Statement {
public:
    Statement(Connection& connection, const char* sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& operator=(Statement&&) = delete;

    Statement& bind(int index, qint64 value);
    Statement& bind(int index, const QString& text);
    Statement& bind(int index, const std::optional<QString>& text);
    Statement& bindBlob(int index, const QByteArray& bytes);
    // True while a row is there; false once the statement is done.
    bool step();
    // Runs a statement that returns no rows, then makes it ready for new values.
    void run();
    void reset();

    qint64 integer(int column) const;
    QString text(int column) const;
    // The column's UTF-8 bytes as stored; valid until the next step or reset.
    std::string_view utf8(int column) const;
    bool isNull(int column) const;
    std::optional<QString> optionalText(int column) const;
    QByteArray blob(int column) const;

private:
    Connection* connection_;
    sqlite3_stmt* statement_ = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT; rolled back when left without commit().
class Transaction {
public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Connection& connection_;
    bool open_ = true;
};

}  // namespace tomeloom::store
