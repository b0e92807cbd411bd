export * from './bridge';
export * from './services';
