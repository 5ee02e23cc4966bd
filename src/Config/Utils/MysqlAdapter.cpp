#include "Config/Utils/MysqlAdapter.h"

#include <errmsg.h>
#include <mysql.h>

#include <cstring>

#include "Config/Utils/Logtrace.h"

namespace felmar {

namespace {

// Server error numbers for a connection the server has ended.
constexpr unsigned kConnectionKilled = 1927;
constexpr unsigned kInteractionTimeout = 4031;

void drop_results(MYSQL* c) {
    do {
        MYSQL_RES* r = mysql_store_result(c);
        if (r) mysql_free_result(r);
    } while (mysql_next_result(c) == 0);
}

}  // namespace

MysqlAdapter::~MysqlAdapter() {
    if (m_conn) mysql_close(m_conn);
}

void MysqlAdapter::mysqlConnect(const char* host, const char* user, const char* password, uint32_t port,
                                const char* database) {
    m_host = host ? host : "";
    m_user = user ? user : "";
    m_password = password ? password : "";
    m_port = port;
    m_database = database ? database : "";
    connectStored();
}

void MysqlAdapter::connectStored() {
    if (m_conn) mysql_close(m_conn);
    m_connected = false;
    m_conn = mysql_init(nullptr);
    if (!m_conn) {
        Logtrace::m_logPrint("[%s,%d]:host = %s,usr = %s,database = %s,err = %s,connect error for mysql\n", __func__,
                             __LINE__, m_host.c_str(), m_user.c_str(), m_database.c_str(), "out of memory");
        return;
    }
    if (mysql_real_connect(m_conn, m_host.c_str(), m_user.c_str(), m_password.c_str(), m_database.c_str(), m_port,
                           nullptr, 0)) {
        m_connected = true;
        Logtrace::m_logPrint("[%s,%d]:host = %s,usr = %s,database = %s,connect mysql success\n", __func__, __LINE__,
                             m_host.c_str(), m_user.c_str(), m_database.c_str());
        Logtrace::m_logStatInfo("host = %s,usr = %s,database = %s,connect mysql success\n", m_host.c_str(),
                                m_user.c_str(), m_database.c_str());
    } else if (mysql_errno(m_conn) != 0) {
        Logtrace::m_logPrint("[%s,%d]:host = %s,usr = %s,database = %s,err = %s,connect error for mysql\n", __func__,
                             __LINE__, m_host.c_str(), m_user.c_str(), m_database.c_str(), mysql_error(m_conn));
        Logtrace::m_logTrace(TRACE_ERROR,
                             "[%s,%d]: host = %s,usr = %s,database = %s,err = %s,connect error for mysql\n", __func__,
                             __LINE__, m_host.c_str(), m_user.c_str(), m_database.c_str(), mysql_error(m_conn));
    }
}

unsigned long MysqlAdapter::mysqlThreadId() const { return m_conn && m_connected ? mysql_thread_id(m_conn) : 0; }

bool MysqlAdapter::lostConnection() const {
    // The client library words these texts differently from version to
    // version, so the error numbers decide as well.
    return m_errno == CR_SERVER_GONE_ERROR || m_errno == CR_SERVER_LOST || m_errno == kConnectionKilled ||
           m_errno == kInteractionTimeout || m_error.find("Lost connection") != std::string::npos ||
           m_error.find("MySQL server has gone away") != std::string::npos;
}

void MysqlAdapter::reconnect() {
    if (m_conn) mysql_close(m_conn);
    m_conn = nullptr;
    m_connected = false;
    Logtrace::m_logStatInfo("shutdown mysql success!\n");
    connectStored();
}

bool MysqlAdapter::runQuery(const char* stmt) {
    if (!m_conn) {
        m_errno = CR_SERVER_GONE_ERROR;
        m_error = "no connection";
        return false;
    }
    if (mysql_real_query(m_conn, stmt, std::strlen(stmt)) == 0) {
        drop_results(m_conn);  // an unread result would put the next statement out of sync
        return true;
    }
    m_errno = mysql_errno(m_conn);
    m_error = mysql_error(m_conn);
    return false;
}

bool MysqlAdapter::runStatement(const char* stmt, const std::vector<std::string>& params) {
    if (!m_conn) {
        m_errno = CR_SERVER_GONE_ERROR;
        m_error = "no connection";
        return false;
    }
    MYSQL_STMT* st = mysql_stmt_init(m_conn);
    if (!st) {
        m_errno = mysql_errno(m_conn);
        m_error = mysql_error(m_conn);
        return false;
    }
    bool ok = mysql_stmt_prepare(st, stmt, std::strlen(stmt)) == 0;
    if (ok && mysql_stmt_param_count(st) != params.size()) {
        m_errno = 0;
        m_error = "statement takes " + std::to_string(mysql_stmt_param_count(st)) + " values, " +
                  std::to_string(params.size()) + " given";
        mysql_stmt_close(st);
        return false;
    }
    std::vector<MYSQL_BIND> binds(params.size());
    std::vector<unsigned long> lengths(params.size());
    for (size_t i = 0; ok && i < params.size(); i++) {
        std::memset(&binds[i], 0, sizeof(MYSQL_BIND));
        lengths[i] = params[i].size();
        binds[i].buffer_type = MYSQL_TYPE_STRING;
        binds[i].buffer = const_cast<char*>(params[i].data());
        binds[i].buffer_length = lengths[i];
        binds[i].length = &lengths[i];
    }
    if (ok && !params.empty()) ok = mysql_stmt_bind_param(st, binds.data()) == 0;
    if (ok) ok = mysql_stmt_execute(st) == 0;
    if (ok) {
        mysql_stmt_store_result(st);
        mysql_stmt_free_result(st);
    } else {
        m_errno = mysql_stmt_errno(st);
        m_error = mysql_stmt_error(st);
    }
    mysql_stmt_close(st);
    return ok;
}

bool MysqlAdapter::mysqlQuery(const char* stmt) {
    if (!stmt) return false;
    if (runQuery(stmt)) return true;
    Logtrace::m_logPrint("[%s,%d]:err = %s,query error for mysql\n", __func__, __LINE__, m_error.c_str());
    Logtrace::m_logTrace(TRACE_ERROR, "[%s,%d]: err = %s,query error for mysql\n\n", __func__, __LINE__,
                         m_error.c_str());
    if (!lostConnection()) return false;
    reconnect();
    return runQuery(stmt);
}

bool MysqlAdapter::mysqlExecute(const char* stmt, const std::vector<std::string>& params) {
    if (!stmt) return false;
    if (runStatement(stmt, params)) return true;
    Logtrace::m_logPrint("[%s,%d]:err = %s,query error for mysql\n", __func__, __LINE__, m_error.c_str());
    Logtrace::m_logTrace(TRACE_ERROR, "[%s,%d]: err = %s,query error for mysql\n\n", __func__, __LINE__,
                         m_error.c_str());
    if (!lostConnection()) return false;
    reconnect();
    return runStatement(stmt, params);
}

void MysqlAdapter::mysqlShutdown() {
    if (m_conn) mysql_close(m_conn);
    m_conn = nullptr;
    m_connected = false;
    Logtrace::m_logStatInfo("shutdown mysql success!\n");
}

}  // namespace felmar
