// Small helpers the link stores run their device tasks with: time limits, progress, error texts and
// the cells that say which task runs.
import type { ProgressCallback } from '../../protocol/transport';

/** Anything observable that holds a value (a Vue ref in the stores). */
export interface Cell<T> {
  value: T;
}

export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** Settles as `promise` does, or rejects with `message` once `ms` have passed; the work goes on. */
export function withTimeout<T>(promise: Promise<T>, ms: number, message: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(message)), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

/**
 * The numbering of a link's connect attempts. An attempt given up (cancelled, past its time limit,
 * overtaken by a close) still runs on in the host; a link that opens while the latest attempt is
 * given up is one nobody waits for, and its store closes it again at once.
 */
export function connectAttempts(started: Cell<number>, givenUp: Cell<number>) {
  return {
    /** Numbers a new attempt. */
    begin: (): number => ++started.value,
    /** Gives up attempt `n`; without one, every attempt so far. */
    giveUp(n = started.value): void {
      givenUp.value = Math.max(givenUp.value, n);
    },
    isGivenUp: (n: number): boolean => givenUp.value >= n,
    /** Whether a link opening now belongs to no attempt still wanted. */
    lateOpen: (): boolean => started.value > 0 && givenUp.value >= started.value,
  };
}

export type ConnectAttempts = ReturnType<typeof connectAttempts>;

/** A running task's percentage: at most 98 until its owner says it is done, never below `floor`. */
export function progressPercent(completed: number, total: number | null | undefined, floor: number): number {
  if (total === null || total === undefined || !(total > 0)) return floor;
  const ratio = Math.min(1, Math.max(0, completed / total));
  return Math.max(floor, Math.round(ratio * 98));
}

export function errorText(error: unknown, fallback = ''): string {
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  if (fallback) return fallback;
  try {
    const json = JSON.stringify(error);
    if (json !== undefined) return json;
  } catch {
    // fall through to the plain text form
  }
  return String(error);
}

interface ProgressSource {
  set_progress_callback(callback: ProgressCallback | null): void;
}

/** Routes the engine's progress into the cells; returns the function that unhooks it. */
export function bindProgress(
  engine: ProgressSource | null | undefined,
  progress: Cell<number | null>,
  initProgress?: Cell<number | null>,
): () => void {
  if (!engine) return () => {};
  engine.set_progress_callback(({ completed, total }) => {
    const value = progressPercent(completed, total, progress.value ?? 0);
    progress.value = value;
    if (initProgress) initProgress.value = value;
  });
  return () => engine.set_progress_callback(null);
}

export interface TaskCells<Task extends string, Stage extends string = string> {
  activeTask: Cell<Task>;
  taskProgress: Cell<number | null>;
  isInitializing?: Cell<boolean>;
  initStage?: Cell<Stage>;
  initProgress?: Cell<number | null>;
}

export interface TaskStart<Task extends string, Stage extends string = string> {
  task: Task;
  progress?: number | null;
  initializing?: boolean;
  initStage?: Stage;
  initProgress?: number | null;
}

export function beginTask<Task extends string, Stage extends string>(cells: TaskCells<Task, Stage>, start: TaskStart<Task, Stage>): void {
  cells.activeTask.value = start.task;
  cells.taskProgress.value = start.progress ?? null;
  if (cells.isInitializing) cells.isInitializing.value = !!start.initializing;
  if (cells.initStage && start.initStage !== undefined) cells.initStage.value = start.initStage;
  if (cells.initProgress && start.initProgress !== undefined) cells.initProgress.value = start.initProgress;
}

export function endTask<Task extends string, Stage extends string>(cells: TaskCells<Task, Stage>, task: Task): void {
  cells.activeTask.value = task;
  cells.taskProgress.value = null;
  if (cells.isInitializing) cells.isInitializing.value = false;
  if (cells.initProgress) cells.initProgress.value = null;
}
