/*
 * Checks who may change the index. addressInList() is tested alone with client addresses and lists
 * of addresses and ranges; changeRefusal() then takes such a list together with what is known of
 * the requester, and returns an empty string to allow the change or the reason for refusing it.
 * The cases fix the order of its checks: a request from another site is refused first, even for an
 * authenticated user, and only then does a login or a listed address decide.
 */
#include "front/AdminAccess.h"

#include <string>

#include <gtest/gtest.h>

TEST(AdminAccess, AddressesMatchEntriesAndRanges) {
    struct Case {
        std::string address;
        std::string list;
        bool inList;
    };
    const std::string loopback = "127.0.0.0/8 ::1";
    const Case cases[] = {
        {"127.0.0.1", loopback, true},
        {"127.255.3.4", loopback, true},
        {"::1", loopback, true},
        {"::ffff:127.0.0.1", loopback, true},  // IPv4 through an IPv6 socket
        {"128.0.0.1", loopback, false},
        {"10.0.0.1", loopback, false},
        {"::2", loopback, false},
        {"", loopback, false},
        {"localhost", loopback, false},
        {"127.0.0.1", "none", false},
        {"127.0.0.1", "", false},
        {"192.168.1.77", "10.0.0.0/8, 192.168.1.64/27", true},
        {"192.168.1.96", "10.0.0.0/8, 192.168.1.64/27", false},
        {"10.1.2.3", "10.1.2.3", true},
        {"10.1.2.4", "10.1.2.3", false},
        {"10.1.2.4", "0.0.0.0/0", true},
        {"2001:db8::5", "2001:db8::/32", true},
        {"2001:db9::5", "2001:db8::/32", false},
        {"2001:DB8:0:0:0:0:0:5", "2001:db8::5", true},
        {"10.1.2.3", "::ffff:10.0.0.0/104", true},
        {"10.1.2.3", "::/0", true},
        // Entries that are not addresses or ranges match nothing, the rest still count.
        {"10.1.2.3", "10.0.0.0/33 10.0.0.0/x 10.0.0.0/ host.example 10.1.2.3/", false},
        {"10.1.2.3", "bogus 10.1.2.0/24", true},
        {"10.1.2.3", "10.1.2.3/32\t::1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.address + "\" in \"" + c.list + "\"");
        EXPECT_EQ(c.inList, addressInList(c.address, c.list));
    }
}

TEST(AdminAccess, OnlyAnAdministratorOnThisSiteMayChangeTheIndex) {
    struct Case {
        std::string what;
        // Filled by position in the cases: authenticated user, client address, fetch-site value,
        // origin, referer and host.
        Requester requester;
        std::string refusal;  // "" when allowed
    };
    const std::string otherSite =
        "the index is changed only from this site's own pages, and this request comes from "
        "another site";
    // The address follows exactly as received, even with markup in it, so escaping is left to the
    // code that prints the refusal.
    const std::string notAdmin =
        "only an administrator may change the index, and this request comes from ";
    const Case cases[] = {
        {"loopback", {"", "127.0.0.1", "", "", "", "127.0.0.1:8080"}, ""},
        {"remote", {"", "203.0.113.9", "", "", "", "search.example"}, notAdmin + "203.0.113.9"},
        {"remote, markup in the address", {"", "<b>", "", "", "", ""}, notAdmin + "<b>"},
        {"no address", {"", "", "", "", "", ""}, notAdmin + "an unknown address"},
        {"remote but authenticated", {"admin", "203.0.113.9", "", "", "", "search.example"}, ""},
        {"same-origin fetch", {"", "127.0.0.1", "same-origin", "", "", "127.0.0.1:8080"}, ""},
        {"typed address", {"", "127.0.0.1", "none", "", "", "127.0.0.1:8080"}, ""},
        {"cross-site fetch", {"admin", "127.0.0.1", "cross-site", "", "", "127.0.0.1:8080"},
         otherSite},
        {"own origin", {"", "127.0.0.1", "", "http://127.0.0.1:8080", "", "127.0.0.1:8080"}, ""},
        {"own origin, default port",
         {"", "127.0.0.1", "", "https://Search.Example", "", "search.example"}, ""},
        {"own origin, port written",
         {"", "127.0.0.1", "", "http://search.example", "", "search.example:80"}, ""},
        {"own IPv6 origin", {"", "::1", "", "http://[::1]:8080", "", "[::1]:8080"}, ""},
        {"own referer",
         {"", "127.0.0.1", "", "", "http://127.0.0.1:8080/vornik.exe?mode=addpage",
          "127.0.0.1:8080"},
         ""},
        {"other origin", {"admin", "127.0.0.1", "", "http://evil.example", "", "127.0.0.1:8080"},
         otherSite},
        {"other port", {"", "127.0.0.1", "", "http://127.0.0.1:9090", "", "127.0.0.1:8080"},
         otherSite},
        {"other referer",
         {"", "127.0.0.1", "", "", "http://evil.example/page.html", "127.0.0.1:8080"}, otherSite},
        {"referer of a subdomain",
         {"", "127.0.0.1", "", "", "http://search.example.evil.example/", "search.example"},
         otherSite},
        {"opaque origin", {"", "127.0.0.1", "", "null", "", "127.0.0.1:8080"}, otherSite},
        {"origin without a host header",
         {"", "127.0.0.1", "", "http://127.0.0.1:8080", "", ""}, otherSite},
        {"other site from outside", {"", "203.0.113.9", "cross-site", "", "", "x"}, otherSite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.refusal, changeRefusal(c.requester, "127.0.0.0/8 ::1"));
    }
    // With the list "none" even loopback is refused, but a login still suffices.
    EXPECT_EQ(notAdmin + "127.0.0.1",
              changeRefusal({"", "127.0.0.1", "", "", "", "127.0.0.1:8080"}, "none"));
    EXPECT_EQ("", changeRefusal({"admin", "127.0.0.1", "", "", "", "127.0.0.1:8080"}, "none"));
}
