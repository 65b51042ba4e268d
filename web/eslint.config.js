// The page's lint: JavaScript's and TypeScript's recommended rules, Vue's for single-file
// components, and nothing of layout, which Prettier owns.
import js from '@eslint/js'
import prettier from 'eslint-config-prettier'
import vue from 'eslint-plugin-vue'
import globals from 'globals'
import tseslint from 'typescript-eslint'

export default tseslint.config(
  { ignores: ['dist/**', 'dist-e2e/**', 'node_modules/**', 'public/**'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  ...vue.configs['flat/recommended'],
  {
    files: ['**/*.vue'],
    languageOptions: { parserOptions: { parser: tseslint.parser, extraFileExtensions: ['.vue'] } },
  },
  {
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    rules: {
      // TypeScript checks names itself (and knows the DOM's types, which this rule does not).
      'no-undef': 'off',
      // File names, sentinels of search marks and archive fields are matched by their control
      // characters on purpose.
      'no-control-regex': 'off',
      // Rendered HTML enters the page only through the one sanitiser (or highlight.js output).
      'vue/no-v-html': 'off',
      // A screen hands its state object down, and its parts change that state's fields through it.
      'vue/no-mutating-props': ['error', { shallowOnly: true }],
      // Components are named after what they show (Beacon, Icon, Toast), as the page's layout has it.
      'vue/multi-word-component-names': 'off',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none' }],
    },
  },
  prettier,
)
