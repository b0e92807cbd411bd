// Boot module of the main window's page.
import 'quasar/dist/quasar.css';
import '@quasar/extras/material-icons/material-icons.css';
import './styles/theme.css';
import './styles/widgets.css';
import './styles/app.css';
import { boot } from './boot/boot';

void boot();
