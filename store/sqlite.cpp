/*
 * Wraps a SQLite connection, its statements and its transactions in owners that turn result codes
 * into exceptions. A connection makes statements, which are bound, stepped and read column by
 * column, then reset before new values go in. A transaction takes the write lock when it is made
 * and rolls back unless its commit succeeded. Statements and transactions point back to their
 * connection, so it must outlive them.
 */
#include "store/sqlite.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>

namespace tomeloom::store {
namespace {

// How long a writer waits for another process's transaction before it gives up. Downloads of
// different books share the file and each holds the lock only for one short batch.
constexpr int kBusyTimeoutMs = 15000;

StoreFault faultOf(int code) {
    // Extended codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
    // 0xff is 5, SQLITE_BUSY.
    switch (code & 0xff) {
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return StoreFault::Corrupt;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return StoreFault::Locked;
        case SQLITE_FULL:
            return StoreFault::Full;
        default:
            return StoreFault::Other;
    }
}

}  // namespace

Connection::Connection(const QString& path) {
    const QByteArray name = path.toUtf8();
    // NOMUTEX drops SQLite's own lock on the connection, so two threads must not use it at the
    // same time.
    const int code =
        sqlite3_open_v2(name.constData(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (code != SQLITE_OK) {
        // A failed open usually still leaves a handle, which owns the message. The text is copied
        // before the close, and the close happens here because a constructor that throws never
        // reaches its destructor.
        const std::string reason = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError(faultOf(code), "cannot open " + path.toStdString() + ": " + reason);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
}

Connection::~Connection() {
    // Every other statement is finalized by its owner first, so this closes for good.
    sqlite3_finalize(begin_);
    sqlite3_finalize(commit_);
    sqlite3_close(db_);
}

void Connection::fail(int code, const char* context) const {
    // The message is that of the latest call on this connection, so call this before any other
    // SQLite call that could replace it.
    throw StoreError(faultOf(code), std::string(context) + ": " + sqlite3_errmsg(db_));
}

void Connection::exec(const char* sql) {
    const int code = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (code != SQLITE_OK)
        fail(code, sql);
}

void Connection::runKept(sqlite3_stmt*& statement, const char* sql) {
    // The reference is to the member itself, so the statement prepared on the first call serves
    // the later ones.
    if (!statement) {
        const int prepared = sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr);
        if (prepared != SQLITE_OK)
            fail(prepared, sql);
    }
    const int code = sqlite3_step(statement);
    // Reset on failure too, so the kept statement can run again. After a failed step the reset
    // reports the same error, which keeps the message for fail().
    sqlite3_reset(statement);
    if (code != SQLITE_DONE)
        fail(code, sql);
}

void Connection::begin() {
    // IMMEDIATE takes the write lock now, so the wait for another writer falls here and not at a
    // later write inside the transaction.
    runKept(begin_, "BEGIN IMMEDIATE");
}

void Connection::commit() {
    runKept(commit_, "COMMIT");
}

void Connection::execWhileLocked(const char* sql) {
    // The deadline is checked between tries only. A try that starts just before 15 s may itself
    // wait up to the busy timeout, so the total can come near 30 s. Each try runs the SQL from its
    // start, so it must bear repeating.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
        const int code = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
        if (code == SQLITE_OK)
            return;
        if (faultOf(code) != StoreFault::Locked || std::chrono::steady_clock::now() >= deadline)
            fail(code, sql);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

Statement Connection::prepare(const char* sql) {
    return Statement(*this, sql);
}

Statement::Statement(Connection& connection, const char* sql) : connection_(&connection) {
    const int code = sqlite3_prepare_v2(connection.handle(), sql, -1, &statement_, nullptr);
    if (code != SQLITE_OK) {
        sqlite3_finalize(statement_);
        statement_ = nullptr;
        connection.fail(code, sql);
    }
}

Statement::~Statement() {
    sqlite3_finalize(statement_);
}

Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_), statement_(other.statement_) {
    // The moved-from object then finalizes null, which SQLite ignores.
    other.statement_ = nullptr;
}

Statement& Statement::bind(int index, qint64 value) {
    const int code = sqlite3_bind_int64(statement_, index, value);
    if (code != SQLITE_OK)
        connection_->fail(code, "bind");
    return *this;
}

Statement& Statement::bind(int index, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    // TRANSIENT makes SQLite copy the bytes, which die when this method returns. A null QString is
    // stored as empty text; only an empty optional becomes NULL.
    const int code =
        sqlite3_bind_text(statement_, index, bytes.constData(), bytes.size(), SQLITE_TRANSIENT);
    if (code != SQLITE_OK)
        connection_->fail(code, "bind");
    return *this;
}

Statement& Statement::bind(int index, const std::optional<QString>& text) {
    if (text)
        return bind(index, *text);
    const int code = sqlite3_bind_null(statement_, index);
    if (code != SQLITE_OK)
        connection_->fail(code, "bind");
    return *this;
}

Statement& Statement::bindBlob(int index, const QByteArray& bytes) {
    const int code =
        sqlite3_bind_blob64(statement_, index, bytes.constData(),
                            static_cast<sqlite3_uint64>(bytes.size()), SQLITE_TRANSIENT);
    if (code != SQLITE_OK)
        connection_->fail(code, "bind");
    return *this;
}

bool Statement::step() {
    const int code = sqlite3_step(statement_);
    if (code == SQLITE_ROW)
        return true;
    if (code == SQLITE_DONE)
        return false;
    // After an error the statement is reset here. After the last row it is not, so call reset()
    // before binding again.
    sqlite3_reset(statement_);
    connection_->fail(code, sqlite3_sql(statement_));
}

void Statement::run() {
    while (step()) {
    }
    reset();
}

void Statement::reset() {
    sqlite3_reset(statement_);
    // A reset alone keeps the old values; clearing them makes a parameter that is not bound next
    // time NULL instead of stale.
    sqlite3_clear_bindings(statement_);
}

qint64 Statement::integer(int column) const {
    return sqlite3_column_int64(statement_, column);
}

QString Statement::text(int column) const {
    // Ask for the text first: that call may convert the value, and the byte count must be that of
    // the UTF-8 form.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return QString::fromUtf8(bytes, sqlite3_column_bytes(statement_, column));
}

std::string_view Statement::utf8(int column) const {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return std::string_view(bytes ? bytes : "",
                            static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
}

bool Statement::isNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::optional<QString> Statement::optionalText(int column) const {
    // The type is checked before the text is read, since a conversion would make SQLite's answer
    // about the type undefined.
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

QByteArray Statement::blob(int column) const {
    const void* bytes = sqlite3_column_blob(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    // SQLite gives a null pointer for an empty blob as well as for NULL, so both come back as an
    // empty array.
    return bytes ? QByteArray(static_cast<const char*>(bytes), size) : QByteArray();
}

Transaction::Transaction(Connection& connection) : connection_(connection) {
    connection_.begin();
}

Transaction::~Transaction() {
    // The result is ignored: a destructor must not throw, and SQLite may already have rolled back
    // by itself after some errors.
    if (open_)
        sqlite3_exec(connection_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
    connection_.commit();
    // Reached only when COMMIT succeeded; if it throws, the destructor still rolls back.
    open_ = false;
}

}  // namespace tomeloom::store
