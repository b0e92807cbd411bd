// Short notices (toasts) and the restart-required notice raised after a configuration write.
import { Notify, type QNotifyCreateOptions } from 'quasar';
import { t } from '@/i18n';

export type ToastPosition = NonNullable<QNotifyCreateOptions['position']>;

// Toasts stand in the top-left corner below the page's header row (the global sheet places that
// list): there the pages show their title and the device's identity, not controls, while the
// toolbar's buttons sit on the right and the title bar above.
export const TOAST_POSITION: ToastPosition = 'top-left';
type Kind = 'success' | 'warning' | 'error' | 'info';

const KINDS: Record<Kind, { color: string; icon: string }> = {
  success: { color: 'positive', icon: 'check_circle' },
  warning: { color: 'warning', icon: 'warning' },
  error: { color: 'negative', icon: 'error' },
  info: { color: 'info', icon: 'info' },
};

function onMobile(): boolean {
  return document.documentElement.classList.contains('platform-mobile') || document.body.classList.contains('platform-mobile');
}

export function toastClasses(kind: string, multiline: boolean, position: string): string {
  const classes = ['app-toast', `app-toast--${kind}`];
  if (multiline) classes.push('app-toast--multiline');
  if (position.startsWith('top') && onMobile()) classes.push('app-toast--safe-top');
  return classes.join(' ');
}

function show(kind: Kind, message: string, timeout: number, position: ToastPosition, caption?: string) {
  const multiline = caption !== undefined;
  return Notify.create({
    message,
    caption,
    color: KINDS[kind].color,
    icon: KINDS[kind].icon,
    textColor: 'white',
    timeout, // 0 keeps the toast until it is closed
    position,
    progress: false,
    group: false,
    multiLine: multiline,
    classes: toastClasses(kind, multiline, position),
  });
}

export function success(message: string, timeout = 500, position: ToastPosition = TOAST_POSITION) {
  show('success', message, timeout, position);
}
export function warning(message: string, timeout = 500, position: ToastPosition = TOAST_POSITION) {
  show('warning', message, timeout, position);
}
export function error(message: string, timeout = 1000, position: ToastPosition = TOAST_POSITION) {
  show('error', message, timeout, position);
}
export function info(message: string, timeout = 500, position: ToastPosition = TOAST_POSITION) {
  show('info', message, timeout, position);
}
export function errorDetail(message: string, caption: string, timeout = 3000, position: ToastPosition = TOAST_POSITION) {
  show('error', message, timeout, position, caption);
}

// ---- restart-required notice ----

export interface RestartRequiredOptions {
  onRestart: () => unknown;
}

interface ShownNotice {
  options: RestartRequiredOptions;
  handle: (props?: QNotifyCreateOptions) => void;
}

let current: ShownNotice | null = null;

function restartNoticeProps(notice: { options: RestartRequiredOptions }): QNotifyCreateOptions {
  return {
    message: t('config.save_success'),
    caption: t('config.save_restart_required_hint'),
    color: 'positive',
    icon: 'check_circle',
    textColor: 'white',
    position: TOAST_POSITION,
    timeout: 0,
    progress: false,
    group: false,
    multiLine: true,
    classes: 'app-toast app-toast--restart-required',
    actions: [
      {
        label: t('config.restart_later'),
        flat: true,
        color: 'primary',
        class: 'app-toast__action app-toast__action--later',
      },
      {
        label: t('config.restart_now'),
        flat: false,
        unelevated: true,
        color: 'positive',
        textColor: 'white',
        class: 'app-toast__action app-toast__action--restart',
        handler: () => {
          Promise.resolve()
            .then(() => notice.options.onRestart())
            .catch((e) => console.error('Restart after saving configuration failed:', e));
        },
      },
    ],
    onDismiss: () => {
      if (current === notice) current = null;
    },
  };
}

export function restartRequired(options: RestartRequiredOptions): void {
  dismissRestartRequired();
  const notice = { options } as ShownNotice;
  notice.handle = Notify.create(restartNoticeProps(notice)) as ShownNotice['handle'];
  current = notice;
}

// Re-renders an open notice with the texts of the current language.
export function refreshRestartRequired(): void {
  if (current) current.handle(restartNoticeProps(current));
}

export function dismissRestartRequired(): void {
  const notice = current;
  current = null;
  notice?.handle();
}

export function isRestartRequiredShown(): boolean {
  return current !== null;
}

export const notify = {
  success,
  warning,
  error,
  info,
  errorDetail,
  restartRequired,
  refreshRestartRequired,
  dismissRestartRequired,
};
export default notify;
