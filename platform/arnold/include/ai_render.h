/*
 * Lets a caller see how a universe's render stands and interrupt it: the session is fetched from
 * the universe first, then passed to the status and interrupt calls.
 */
#pragma once

struct AtUniverse;
struct AtRenderSession;

enum AtRenderStatus {
    AI_RENDER_STATUS_NOT_STARTED = 0,
    AI_RENDER_STATUS_PAUSED = 1,
    AI_RENDER_STATUS_RESTARTING = 2,
    AI_RENDER_STATUS_RENDERING = 3,
    AI_RENDER_STATUS_FINISHED = 4,
    AI_RENDER_STATUS_FAILED = 5,
};

enum AtBlockingCall {
    AI_BLOCKING = 0,
    AI_NON_BLOCKING = 1,
};

// Null when the universe has no render session.
AtRenderSession* AiUniverseGetRenderSession(const AtUniverse* universe);
AtRenderStatus AiRenderGetStatus(const AtRenderSession* render_session);
void AiRenderInterrupt(AtRenderSession* render_session, AtBlockingCall blocking = AI_NON_BLOCKING);
