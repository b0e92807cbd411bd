// Entry of the browser-mode page: the same application as the main window, every operation relayed
// to the desktop window through the loopback browser service.
import 'quasar/dist/quasar.css';
import '@quasar/extras/material-icons/material-icons.css';
import './styles/theme.css';
import './styles/widgets.css';
import './styles/app.css';
import { markPlatformDesktop } from './boot/boot';
import { bootBrowser, showBootFailure } from './boot/browser-boot';

markPlatformDesktop();
bootBrowser().catch((e) => showBootFailure(document.getElementById('app'), e));
