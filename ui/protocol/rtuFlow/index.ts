// The RTU task-flow editor's pure parts: node templates, parameter normalisation, the compiler to
// the rule program, its semantic view and the plug-in C source generator.
export * from './templates';
export * from './normalize';
export * from './compile';
export * from './semantic';
export * from './cGenerator';
export * from './graph';
