// Work that ends when the window leaves this document for good (a reload, or the page that
// replaces it after its process died): the engine may keep a left document alive for a while,
// and its timers, subscriptions and logs with it.
type Teardown = () => void;

const teardowns = new Set<Teardown>();

// Runs `fn` once the document is left; returns the function that takes it back.
export function onPageLeft(fn: Teardown): () => void {
  teardowns.add(fn);
  return () => teardowns.delete(fn);
}

// Watches `target` for its document being left; a document only put aside (the back-forward
// cache, `persisted`) may be shown again and keeps its work.
export function watchPageLeft(target: Window): void {
  target.addEventListener('pagehide', (e: PageTransitionEvent) => {
    if (e.persisted) return;
    const now = [...teardowns];
    teardowns.clear();
    for (const fn of now) {
      try {
        fn();
      } catch (err) {
        console.error('Stopping the left page failed', err);
      }
    }
  });
}
