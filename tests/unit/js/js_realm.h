#pragma once

// A fresh JavaScriptCore context per test for running the program's page scripts outside a browser.

#include "base/text.h"

#include <jsc/jsc.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#ifndef TIDELOOM_SOURCE_DIR
#    error "TIDELOOM_SOURCE_DIR must name the source tree"
#endif

namespace tideloom::test {

// Reads a file of the source tree as it is on disk, bytes unchanged.
inline std::string read_source(const std::string& relative)
{
    std::string path = std::string(TIDELOOM_SOURCE_DIR) + "/" + relative;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Quotes a text as a JavaScript string literal.
inline std::string js_string(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

class JsRealm {
public:
    JsRealm()
        : m_context(jsc_context_new())
    {
    }
    ~JsRealm() { g_object_unref(m_context); }
    JsRealm(const JsRealm&) = delete;
    JsRealm& operator=(const JsRealm&) = delete;

    // Evaluates a script and gives its completion value as text. Pending promise jobs have run when
    // this returns. An exception fails the calling test.
    std::string run(const std::string& code, const std::string& name = "test")
    {
        JSCValue* value = jsc_context_evaluate_with_source_uri(m_context, code.data(),
            static_cast<gssize>(code.size()), name.c_str(), 1);
        std::string result;
        if (JSCException* exception = jsc_context_get_exception(m_context)) {
            char* report = jsc_exception_report(exception);
            ADD_FAILURE() << "uncaught exception in " << name << ": " << report;
            g_free(report);
            jsc_context_clear_exception(m_context);
        } else if (value) {
            char* text = jsc_value_to_string(value);
            result = text ? text : "";
            g_free(text);
        }
        if (value)
            g_object_unref(value);
        return result;
    }

    // JSON of an expression's value.
    std::string json(const std::string& expression) { return run("JSON.stringify(" + expression + ")"); }

    bool truthy(const std::string& expression) { return run("!!(" + expression + ")") == "true"; }

private:
    JSCContext* m_context;
};

} // namespace tideloom::test
