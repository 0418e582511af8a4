#pragma once

// What the loopback server grants one client. Every page in the user's browser can reach the
// server, so each resource a client can hold has a bound; tests shorten the times.
struct HttpServerLimits
{
    // A request line or header line longer than this is refused (431): no route needs more.
    int maxLineBytes = 8 * 1024;
    // More header lines than this are refused (431).
    int maxHeaderLines = 100;
    // Request line and headers together (431).
    int maxHeadBytes = 64 * 1024;
    // A body announced larger than this is refused (413); no route reads a body.
    int maxBodyBytes = 64 * 1024;
    // A connection that sends nothing for this long, and has no reply on its way, is closed.
    int idleTimeoutMs = 30000;
    // Open connections at once; at the cap the one waiting longest for its request makes room.
    int maxConnections = 64;
    // After the reply, how long the server keeps reading what the client still sends before it
    // closes: closing with unread bytes resets the connection, and the client could lose the reply.
    int lingerMs = 2000;
    // Connections lingering at once: they no longer count against maxConnections, and a flood
    // of clients that never close would otherwise hold a descriptor each. At the cap the one
    // lingering longest is closed.
    int maxLingering = 128;
};
