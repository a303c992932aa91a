// The interface's linter: the rules of hooks, which the compiler cannot check. A hook called
// conditionally or outside a component fails the interface tests, and so does a dependency list
// that looks incomplete (`--max-warnings 0`): a list that leaves a value out on purpose says so
// where it is written.
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['dist/**', 'node_modules/**'] },
  {
    files: ['src/**/*.{ts,tsx}'],
    languageOptions: { parser: tseslint.parser },
    plugins: { 'react-hooks': reactHooks },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'warn',
    },
  },
);
