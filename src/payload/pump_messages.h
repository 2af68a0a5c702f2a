#pragma once

// Drains the calling thread's message queue without waiting: every message, for every window
// of the thread and for the thread itself, is translated and dispatched. None is treated
// specially; a WM_QUIT found here is consumed like any other.
void PumpMessages();
