// Entry of the browser-mode page. Browser mode (the client that relays every operation to the
// desktop window) is not part of the application yet; until it is, the page only says so.
import { markPlatformDesktop } from './boot/boot';

markPlatformDesktop();
const host = document.getElementById('app');
if (host) host.textContent = 'Browser mode is not available in this version yet.';
