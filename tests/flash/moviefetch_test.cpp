#include "flash/moviefetch.h"
#include "support/localserver.h"
#include "tools/common/swf.h"

#include <gtest/gtest.h>

using namespace kestro;
using namespace kestro::test;

namespace {

class MovieFetchTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_server.page("/movie.swf", m_movie, "application/x-shockwave-flash");
        m_server.page("/page.html", "<html>not a movie</html>");
        m_server.redirect("/moved", "/movie.swf");
        m_server.redirect("/tofile", "file:///etc/passwd");
        m_server.missing("/missing.swf");
        m_server.handle("/broken", [](const httplib::Request &, httplib::Response &res) {
            res.status = 500;
            res.set_content("FWS but an error", "text/plain");
        });
    }
    std::string m_movie = kestro::swf::FsCommandMovie("AddUserData", "x");
    LocalServer m_server;
};

TEST_F(MovieFetchTest, GetsMoviesAndRefusesEverythingElse)
{
    struct Case {
        QString url;
        bool ok;
    } cases[] = {
        {m_server.url("/movie.swf"), true},
        {m_server.url("/moved"), true},
        {m_server.url("/missing.swf"), false},
        {m_server.url("/page.html"), false},
        {m_server.url("/broken"), false},
        {m_server.url("/tofile"), false},
        {"file:///etc/passwd", false},
        {"http://127.0.0.1:1/dead.swf", false},
        {"", false},
    };
    for (const auto &c : cases) {
        const MovieFetchResult r = FetchMovie(c.url);
        EXPECT_EQ(r.ok, c.ok) << c.url.toStdString() << ": " << r.error.toStdString();
        if (c.ok)
            EXPECT_EQ(r.bytes.toStdString(), m_movie);
        else
            EXPECT_TRUE(r.bytes.isEmpty());
        EXPECT_EQ(r.error.isEmpty(), c.ok);
    }
}

TEST_F(MovieFetchTest, StopsWhenAsked)
{
    std::stop_source stop;
    stop.request_stop();
    const MovieFetchResult r = FetchMovie(m_server.url("/movie.swf"), stop.get_token());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "cancelled");
}

} // namespace
